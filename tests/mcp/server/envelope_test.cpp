#include "mcp/server/envelope.hpp"

#include <gtest/gtest.h>

#include "json/go_json.hpp"
#include "json/reader.hpp"

namespace quillbox::mcp {
namespace {

// The decoded message in a compact test form: field=value for every field that is set.
std::string describe(const JsonRpcMessage& m) {
  std::string out;
  auto add = [&](std::string_view name, std::string_view value) {
    if (!out.empty()) out += " ";
    out += std::string(name) + "=" + std::string(value);
  };
  if (!m.jsonrpc.empty()) add("jsonrpc", m.jsonrpc);
  if (!m.method.empty()) add("method", m.method);
  if (m.id) add("id", *m.id);
  if (m.params) add("params", *m.params);
  if (m.result) add("result", m.result->view());
  if (m.error) add("error", "{}");
  return out;
}

TEST(JsonRpcEnvelope, DecodesTheWayGoUnmarshalledMessages) {
  struct Case {
    std::string text;
    bool reject_duplicates;
    std::string decoded;  // or the error text
  };
  const Case cases[] = {
      {"null", true, ""},
      {R"({JSONRPC:"2.0","Method":"ping"})", true, "key must be a string at line 1 column 2"},
      {R"({"JSONRPC":"2.0","Method":"ping"})", true, "jsonrpc=2.0 method=ping"},
      {"{\"param\u017f\":{ \"a\" : 1 }}", true, "params={\"a\":1}"},
      {R"({"id":1,"id":2})", true, "duplicate field `id`"},
      {R"({"id":1,"id":2})", false, "id=2"},
      {R"({"id":1,"ID":2})", true, "duplicate field `id`"},
      {R"({"method":"ping","method":null})", false, "method=ping"},
      {R"({"method":"ping","method":null})", true, "duplicate field `method`"},
      {R"({"error":{"code":1},"error":null})", false, ""},
      {R"({"id":"<a>"})", true, R"(id="\u003ca\u003e")"},
      {R"({"id":1 , "x" : [ 1 ]})", true, "id=1"},
      {R"({"x":1,"x":2})", true, ""},
      {R"({"id":null,"params":null,"result":null})", true, "id=null params=null result=null"},
      {"[1]", true, "json: cannot unmarshal array into Go value of type transport.Message"},
      {"\"x\"", true, "json: cannot unmarshal string into Go value of type transport.Message"},
      {R"({"jsonrpc":2})", true,
       "json: cannot unmarshal number into Go struct field Message.jsonrpc of type string"},
      {R"({"method":[]})", true,
       "json: cannot unmarshal array into Go struct field Message.method of type string"},
      {R"({"error":"x"})", true,
       "json: cannot unmarshal string into Go struct field Message.error of type "
       "transport.RPCError"},
      {R"({"error":{"code":1.0}})", true,
       "json: cannot unmarshal number 1.0 into Go struct field RPCError.error.code of type int"},
      {R"({"error":{"code":9223372036854775808}})", true,
       "json: cannot unmarshal number 9223372036854775808 into Go struct field "
       "RPCError.error.code of type int"},
      {R"({"error":{"code":-9223372036854775808,"message":null,"data":[1]}})", true, "error={}"},
      {R"({"error":{"code":"1"}})", true,
       "json: cannot unmarshal string into Go struct field RPCError.error.code of type int"},
      {R"({"error":{"data":{"a":[1,1e999]}}})", true,
       "json: cannot unmarshal number 1e999 into Go struct field RPCError.error.data of type "
       "float64"},
      {R"({"error":{"data":"1e999"}})", true, "error={}"},
      {R"({"error":{"message":5}})", true,
       "json: cannot unmarshal number into Go struct field RPCError.error.message of type "
       "string"},
      {R"({"error":{"CODE":1,"code":2}})", true, "duplicate field `code` in error"},
      {R"({"error":{"CODE":1,"code":2}})", false, "error={}"},
      {"{} x", true, "trailing characters at line 1 column 4"},
      {R"({"id":"\q"})", true, "invalid escape at line 1 column 9"},
      {R"({"id":"\ud800"})", true, R"(id="\ud800")"},
      {"{\"id\":\"a\tb\"}", true,
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
      {"", true, "EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    auto decoded = parse_jsonrpc_envelope(c.text, c.reject_duplicates);
    std::string got = decoded ? describe(*decoded) : decoded.error();
    EXPECT_EQ(got, c.decoded) << c.text << (c.reject_duplicates ? " (strict)" : "");
  }
}

TEST(JsonRpcEnvelope, AnswersAreWrittenByteForByte) {
  struct Case {
    std::string name;
    JsonRpcMessage message;
    std::string text;
  };
  JsonRpcMessage with_params;
  with_params.jsonrpc = "2.0";
  with_params.method = "notify\u2028<me>";
  with_params.params = R"({"a":1})";
  Case cases[] = {
      {"internal error", internal_error_response(R"("a")"),
       R"({"error":{"message":"Internal error","code":-32603},"jsonrpc":"2.0","id":"a"})"},
      {"result", make_result_response("1", json::JsonValue(json::JsonObject())),
       R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {"error with data",
       make_error_response("7", kInvalidRequest, "Invalid Request",
                           json::JsonValue("jsonrpc must be 2.0")),
       R"({"error":{"data":"jsonrpc must be 2.0","message":"Invalid Request","code":-32600},"jsonrpc":"2.0","id":7})"},
      {"escaped texts",
       make_error_response(std::nullopt, 5, "a\"\\\b\t\n\f\r\x01\x7f&<>\u2028\u00e9", std::nullopt),
       "{\"error\":{\"message\":\"a\\\"\\\\\\b\\t\\n\\f\\r\\u0001\x7f\\u0026\\u003c\\u003e\\u2028"
       "\u00e9\",\"code\":5},\"jsonrpc\":\"2.0\"}"},
      {"method and params", std::move(with_params),
       R"({"jsonrpc":"2.0","method":"notify\u2028\u003cme\u003e","params":{"a":1}})"},
      {"result sorted and escaped",
       make_result_response("null", *json::parse_json(R"({"b":"<","a":[1.50]})")),
       R"({"jsonrpc":"2.0","id":null,"result":{"a":[1.50],"b":"\u003c"}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(write_jsonrpc_response(c.message).view(), c.text) << c.name;
  }
  EXPECT_EQ(
      frame_too_large_response().view(),
      R"({"error":{"message":"MCP frame exceeds 8 MiB limit","code":-32600},"jsonrpc":"2.0"})");
}

TEST(JsonRpcEnvelope, NestingIsCountedOutsideStringsOnly) {
  std::string deep(10000, '[');
  EXPECT_FALSE(exceeds_nesting_depth(deep));
  EXPECT_TRUE(exceeds_nesting_depth(deep + "{"));
  EXPECT_FALSE(exceeds_nesting_depth("\"\\\"" + deep + "[\""));
  EXPECT_FALSE(exceeds_nesting_depth("]" + deep.substr(1) + "[]"));
  EXPECT_TRUE(exceeds_nesting_depth("\"a\\\\\"" + deep + "["));
}

TEST(JsonRpcEnvelope, Utf8ErrorsNameTheSequenceAndIndex) {
  struct Case {
    std::string bytes;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"plain \u00e9", std::nullopt},
      {"\xC3\x28", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"\xE2\x82\x28", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"x\xFF", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_error_text(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace quillbox::mcp
