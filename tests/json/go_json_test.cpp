#include "json/go_json.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "json/go_decode_errors.hpp"
#include "json/go_number.hpp"
#include "json/go_value.hpp"
#include "json/reader.hpp"

namespace quillbox::json {
namespace {

JsonValue parsed(std::string_view text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error().text());
  return v.value_or(JsonValue());
}

TEST(GoJson, StringEscapesAreGosHtmlSafeOnes) {
  struct Case {
    std::string text;
    std::string go;
    std::string standard;
  };
  const Case cases[] = {
      {"<b>&</b>", R"("\u003cb\u003e\u0026\u003c/b\u003e")", R"("<b>&</b>")"},
      {"\t\f\x1b\x7f", "\"\\t\\f\\u001b\x7f\"", "\"\\t\\f\\u001b\x7f\""},
      {std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")", R"("\u0001\u001f\u0000")"},
      {"a\u2028b\u2029", R"("a\u2028b\u2029")", "\"a\u2028b\u2029\""},
      {"\"\\\b\n\r", R"("\"\\\b\n\r")", R"("\"\\\b\n\r")"},
      {"\u00e9\u20ac", "\"\u00e9\u20ac\"", "\"\u00e9\u20ac\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(go_json_quote(c.text), c.go) << c.go;
    std::string standard;
    append_json_string(standard, c.text, JsonEscaping::kStandard);
    EXPECT_EQ(standard, c.standard) << c.standard;
  }
}

TEST(GoJson, CompactFormSortsKeysAndKeepsNumberText) {
  JsonValue v =
      parsed(R"({"b": [1.50, 10, 1e400, true, null], "a": {"y": "<", "x": {}}, "B": []})");
  EXPECT_EQ(to_go_json_string(v),
            R"({"B":[],"a":{"x":{},"y":"\u003c"},"b":[1.50,10,1e400,true,null]})");
}

TEST(GoJson, ParseThenWriteGivesCanonicalInputBack) {
  for (std::string_view text :
       {R"({"a":[1,2.50,-0,"x\n"],"b":{"c":null}})", R"([])", R"("\u003c")", R"(-1.5E+300)"}) {
    EXPECT_EQ(to_go_json_string(parsed(text)), text);
  }
}

TEST(GoJson, SchemaFormRewritesFractionsAsGoFloats) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"1.0", "1"},
      {"2.50", "2.5"},
      {"1e3", "1000"},
      {"-0.0", "-0"},
      {"1e20", "100000000000000000000"},
      {"0.000001", "0.000001"},
      {"1e-7", "1e-7"},
      {"1e21", "1e+21"},
      {"1.5e-7", "1.5e-7"},
      {"12345e18", "1.2345e+22"},
      {"1E-10", "1e-10"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"5e-324", "5e-324"},
      {"1e-400", "0"},
      {"0.1", "0.1"},
      {"123456789.125", "123456789.125"},
      {"10", "10"},
      {"-0", "-0"},
      {"1e400", "1e400"},
      {"99999999999999999999", "99999999999999999999"},
  };
  for (const Case& c : cases) {
    std::string out;
    write_go_json_schema_value(JsonValue(JsonNumber::from_text(std::string(c.in))), out);
    EXPECT_EQ(out, c.out) << c.in;
  }
  std::string object;
  write_go_json_schema_value(parsed(R"({"z":[1.50],"a":"&"})"), object);
  EXPECT_EQ(object, R"({"a":"\u0026","z":[1.5]})");
  EXPECT_EQ(to_go_json_string(JsonValue(JsonNumber::from_text("1.50"))), "1.50");
}

TEST(GoJson, IndentedForm) {
  OrderedJson node =
      OrderedJson::object({{"a", OrderedJson::leaf(JsonValue(JsonNumber::from_int(1)))},
                           {"b", OrderedJson::list({})},
                           {"c", OrderedJson::list({OrderedJson::leaf(parsed(R"({"k":[1, 2]})")),
                                                    OrderedJson::object({})})}});
  std::string out;
  write_go_json_indented(node, 0, out);
  EXPECT_EQ(out,
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": [],\n"
            "  \"c\": [\n"
            "    {\"k\":[1,2]},\n"
            "    {}\n"
            "  ]\n"
            "}");
}

TEST(GoJson, HtmlEscapeCompaction) {
  EXPECT_EQ(go_html_escape_json_text("{ \"a b\" : [ 1 , \"<&>\" ],\n\t\"q\\\" <\":\"\u2028\" }"),
            R"({"a b":[1,"\u003c\u0026\u003e"],"q\" \u003c":"\u2028"})");
}

TEST(GoJson, ToGoValue) {
  JsonValue v = parsed(
      R"({"i":9223372036854775807,"f":9223372036854775808,"z":-0,"one":1.0,"huge":1e400,"s":"x","l":[true,null]})");
  GoValue g = json_to_go_value(v);
  ASSERT_EQ(g.kind(), GoValue::Kind::kMapping);
  const GoMapping& m = g.as_mapping();
  std::vector<std::string> keys;
  for (const auto& [k, _] : m) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"f", "huge", "i", "l", "one", "s", "z"}));
  EXPECT_EQ(m[0].second, GoValue::floating(9223372036854775808.0));
  EXPECT_EQ(m[1].second, GoValue());
  EXPECT_EQ(m[2].second, GoValue::integer(9223372036854775807));
  EXPECT_EQ(m[3].second, GoValue::sequence({GoValue::boolean(true), GoValue()}));
  EXPECT_EQ(m[4].second, GoValue::floating(1.0));
  EXPECT_EQ(m[5].second, GoValue::string("x"));
  EXPECT_EQ(m[6].second, GoValue::integer(0));
}

TEST(GoJson, Records) {
  EXPECT_EQ(write_version_json({"quillbox", "0.28.0", 1}),
            R"({"tool":"quillbox","version":"0.28.0","schema_version":1})");
  EXPECT_EQ(encode_search_answer({"q", "a<", "", {}}), R"({"query":"q","answer":"a\u003c"})");
  EXPECT_EQ(encode_search_answer({"q", "a", "m", {"c1", "c2"}}),
            R"({"query":"q","answer":"a","model":"m","citations":["c1","c2"]})");
  EXPECT_EQ(encode_search_answer_with_context({"q", "a", "", {}, {"ctx"}}),
            R"({"question":"q","answer":"a","context":["ctx"]})");
}

TEST(GoJson, ZeroizeWipesTextValuesOnly) {
  JsonValue v = parsed(R"({"k":"secret","l":["a",{"n":"b"}],"num":1})");
  zeroize_json_value(v);
  EXPECT_EQ(to_go_json_string(v), R"({"k":"","l":["",{"n":""}],"num":1})");
}

TEST(GoJson, DecodeErrorTexts) {
  EXPECT_EQ(go_cannot_unmarshal(go_json_kind_name(JsonKind::kArray), "transport.Message"),
            "json: cannot unmarshal array into Go value of type transport.Message");
  EXPECT_EQ(go_cannot_unmarshal_field(go_number_description("1.5"), "RPCError.error.code", "int"),
            "json: cannot unmarshal number 1.5 into Go struct field RPCError.error.code of type "
            "int");
}

TEST(GoNumber, ParsesFiniteDoubles) {
  EXPECT_EQ(parse_finite_double("1e400"), std::nullopt);
  EXPECT_EQ(parse_finite_double("-1e400"), std::nullopt);
  EXPECT_EQ(parse_finite_double("1e-400"), 0.0);
  EXPECT_TRUE(std::signbit(*parse_finite_double("-1e-400")));
  EXPECT_EQ(parse_finite_double("0.1"), 0.1);
  EXPECT_EQ(parse_int64_text("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_int64_text("9223372036854775808"), std::nullopt);
  EXPECT_EQ(parse_int64_text("1.0"), std::nullopt);
}

}  // namespace
}  // namespace quillbox::json
