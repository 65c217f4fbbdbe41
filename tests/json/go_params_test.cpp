#include "json/go_params.hpp"

#include <gtest/gtest.h>

namespace quillbox::json {
namespace {

TEST(GoParams, ValueKindComesFromTheFirstNonWhitespaceCharacter) {
  struct Case {
    std::string_view text;
    JsonKind kind;
  };
  const Case cases[] = {
      {"", JsonKind::kNumber},           {"   ", JsonKind::kNumber}, {"-1", JsonKind::kNumber},
      {" \t\n\"a\"", JsonKind::kString}, {"[1]", JsonKind::kArray},  {"{}", JsonKind::kObject},
      {"true", JsonKind::kBool},         {"f", JsonKind::kBool},     {"null", JsonKind::kNull},
      {"x", JsonKind::kNumber},
  };
  for (const Case& c : cases) EXPECT_EQ(json_value_kind(c.text), c.kind) << "[" << c.text << "]";
}

TEST(GoParams, ObjectsSplitIntoRawMembersInOrder) {
  struct Case {
    std::string_view text;
    std::vector<std::pair<std::string, std::string>> members;
  };
  const Case cases[] = {
      {R"({"a":1,"a":2})", {{"a", "1"}, {"a", "2"}}},
      {R"({"a" : [1,{"b":"]"}] , "c":true})", {{"a", R"([1,{"b":"]"}])"}, {"c", "true"}}},
      {"{ }", {}},
      {R"( {"k\u0041\"":"v\n"} trailing ignored)", {{"kA\"", R"("v\n")"}}},
      {R"({"\ud800":null})", {{"\xef\xbf\xbd", "null"}}},
  };
  for (const Case& c : cases) {
    auto members = parse_go_params_object(c.text);
    ASSERT_TRUE(members.has_value()) << c.text << ": " << members.error();
    std::vector<std::pair<std::string, std::string>> got;
    for (const GoMember& m : *members) got.emplace_back(m.name, std::string(m.value));
    EXPECT_EQ(got, c.members) << c.text;
  }
}

TEST(GoParams, ObjectSplitFailuresUseGosWords) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"[1]", "expected a JSON object"},
      {"", "expected a JSON object"},
      {R"({"a":1 "b":2})", "expected ',' or '}' in an object"},
      {R"({"a":1)", "expected ',' or '}' in an object"},
      {R"({"a"})", "expected ':' after an object key"},
      {"{1:2}", "expected an object key"},
      {R"({"a":1,)", "expected an object key"},
      {R"({"a":1,})", "expected an object key"},
      {R"({"a":[1,2)", "unexpected end of JSON input"},
      {R"({"a":)", "unexpected end of JSON input"},
      {R"({"ab)", "unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    auto members = parse_go_params_object(c.text);
    ASSERT_FALSE(members.has_value()) << c.text;
    EXPECT_EQ(members.error(), c.error) << c.text;
  }
}

TEST(GoParams, ValueEndSkipsOneValue) {
  EXPECT_EQ(json_value_end(R"(x "a\"b" y)", 2).value(), 8u);
  EXPECT_EQ(json_value_end("[[1],{}] ,", 0).value(), 8u);
  EXPECT_EQ(json_value_end("-12.5e3,", 0).value(), 7u);
  EXPECT_EQ(json_value_end("[1", 0).error(), kGoUnexpectedEnd);
  EXPECT_EQ(json_value_end("ab", 2).error(), kGoUnexpectedEnd);
}

TEST(GoParams, StringsDecodeWithGosRulesForBrokenEscapes) {
  struct Case {
    std::string_view literal;
    std::string decoded;
  };
  const Case cases[] = {
      {R"("\ud83d\ude00")", "\U0001F600"},
      {R"("\ud83d")", "\uFFFD"},
      {R"("\ude00")", "\uFFFD"},
      {R"("\ud83dx")", "\uFFFDx"},
      {R"("\ud83d\u0041")", "\uFFFDA"},
      {R"("\u00e9\/\b\f\n\r\t\"\\")", "\u00e9/\b\f\n\r\t\"\\"},
      {R"("a\qb")", "a\uFFFDb"},
      {"\"a\\\u00e9b\"", "a\uFFFDb"},
      {R"("\u12")", "\uFFFD12"},
      {R"("ab\")", "ab\uFFFD"},
      {R"("")", ""},
      {R"(")", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(unquote_go_string(c.literal), c.decoded) << c.literal;
}

TEST(GoParams, KeysMatchWithGosFolding) {
  struct Case {
    std::string_view name;
    std::string_view field;
    bool matches;
  };
  const Case cases[] = {
      {"ID", "id", true},         {"Param\u017f", "params", true}, {"\u212aey", "key", true},
      {"idx", "id", false},       {"\u00cdD", "id", false},        {"", "", true},
      {"METHOD", "method", true}, {"method ", "method", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(go_key_matches(c.name, c.field), c.matches) << c.name << " / " << c.field;
  }
}

TEST(GoParams, LoneSurrogateEscapesAreRepaired) {
  struct Case {
    std::string_view text;
    std::optional<std::string> repaired;
  };
  const Case cases[] = {
      {R"({"a":"no escapes"})", std::nullopt},
      {R"({"a":"\ud800"})", R"({"a":"\uFFFD"})"},
      {R"({"a":"\udc00x"})", R"({"a":"\uFFFDx"})"},
      {R"({"a":"\ud83d\ude00"})", R"({"a":"\ud83d\ude00"})"},
      {R"({"a":"\\ud800"})", R"({"a":"\\ud800"})"},
      {R"({"a":"\u0041"})", R"({"a":"\u0041"})"},
      {R"(["\ud800\ud800"])", R"(["\uFFFD\uFFFD"])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replace_lone_surrogate_escapes(c.text), c.repaired) << c.text;
  }
}

TEST(GoParams, OverflowingNumbersAreFoundOutsideStrings) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> found;
  };
  const Case cases[] = {
      {R"({"x":[1,2e308]})", "2e308"},
      {R"({"x":"1e999"})", std::nullopt},
      {R"({"x":-1e400})", "-1e400"},
      {R"({"x":1e308})", std::nullopt},
      {R"({"1e999":{"y":[0.5,{"z":1E+999}]}})", "1E+999"},
      {"1e400", "1e400"},
      {R"([1e-400])", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(find_overflowing_number(c.text), c.found) << c.text;
}

TEST(GoParams, Hex4ReadsFourDigitsOfEitherCase) {
  EXPECT_EQ(parse_hex4("\\uD83d", 2), 0xD83D);
  EXPECT_EQ(parse_hex4("00fF", 0), 0x00FF);
  EXPECT_EQ(parse_hex4("12g4", 0), std::nullopt);
  EXPECT_EQ(parse_hex4("123", 0), std::nullopt);
  EXPECT_EQ(parse_hex4("1234", 5), std::nullopt);
}

}  // namespace
}  // namespace quillbox::json
