#include "json/reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillbox::json {
namespace {

TEST(JsonReader, SyntaxErrorsWithTheirPlaces) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"1true", "trailing characters at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {R"({"a":1,2})", "key must be a string at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"("a\x")", "invalid escape at line 1 column 4"},
      {R"("\u12g4")", "invalid escape at line 1 column 6"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {"\"\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"-", "invalid number at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1e", "invalid number at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"{\n  \"a\": x\n}", "expected value at line 2 column 8"},
      {"[\n1\n,\n]", "trailing comma at line 4 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {"[1,2]]", "trailing characters at line 1 column 6"},
  };
  for (const Case& c : cases) {
    auto v = parse_json(c.text);
    ASSERT_FALSE(v.has_value()) << testing::PrintToString(c.text);
    EXPECT_EQ(v.error().text(), c.error) << testing::PrintToString(c.text);
  }
}

TEST(JsonReader, RecursionLimitAt128) {
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse_json(ok).has_value());
  auto deep = parse_json(std::string(128, '[') + std::string(128, ']'));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().text(), "recursion limit exceeded at line 1 column 128");
  ParseOptions deeper;
  deeper.max_depth = 10001;
  EXPECT_TRUE(parse_json(std::string(10000, '[') + std::string(10000, ']'), deeper).has_value());
}

TEST(JsonReader, ValuesKeepExactNumbersAndMemberOrder) {
  auto v = parse_json(R"( {"b": [1.50, -0, 1e400, 10, 2E+3], "a": {"z": null, "y": true},
                           "s": "\u00e9\ud83d\ude00\"\\\/\b\f\n\r\t"} )");
  ASSERT_TRUE(v.has_value()) << v.error().text();
  const JsonObject& o = v->as_object();
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o.members()[0].key, "b");
  EXPECT_EQ(o.members()[1].key, "a");
  const JsonArray& numbers = o.find("b")->as_array();
  const char* texts[] = {"1.50", "-0", "1e400", "10", "2E+3"};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(numbers[i].as_number().text(), texts[i]);
  EXPECT_FALSE(numbers[0].as_number().is_integer());
  EXPECT_TRUE(numbers[1].as_number().is_integer());
  EXPECT_FALSE(numbers[4].as_number().is_integer());
  EXPECT_EQ(o.find("a")->as_object().members()[0].key, "z");
  EXPECT_EQ(o.find("s")->as_string(), "\u00e9\U0001F600\"\\/\b\f\n\r\t");
}

TEST(JsonReader, DuplicateKeysLastWinsOrRejected) {
  auto last = parse_json(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(last.has_value());
  ASSERT_EQ(last->as_object().size(), 2u);
  EXPECT_EQ(last->as_object().members()[0].key, "a");
  EXPECT_EQ(last->as_object().find("a")->as_number().text(), "3");

  ParseOptions strict;
  strict.duplicates = DuplicateKeys::kReject;
  auto rejected = parse_json(R"({"a":1,"a":2})", strict);
  ASSERT_FALSE(rejected.has_value());
  EXPECT_EQ(rejected.error().text(), "duplicate field `a` at line 1 column 10");

  // Past the size where keys are indexed, detection still holds.
  std::string big = "{";
  for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  big += R"("k7":"again"})";
  auto big_last = parse_json(big);
  ASSERT_TRUE(big_last.has_value());
  EXPECT_EQ(big_last->as_object().size(), 40u);
  EXPECT_EQ(big_last->as_object().find("k7")->as_string(), "again");
  EXPECT_FALSE(parse_json(big, strict).has_value());
}

TEST(JsonReader, PullApiWalksAndSkips) {
  JsonReader r(R"({"keep": [1, "x"], "skip": {"deep": [[{}], "\u0000"]}, "n": null})");
  ASSERT_EQ(r.peek_kind().value(), JsonKind::kObject);
  ASSERT_TRUE(r.begin_object().has_value());
  std::vector<std::string> seen;
  for (bool first = true; r.has_next_key(first).value();) {
    std::string key = r.read_key().value();
    ASSERT_TRUE(r.read_colon().has_value());
    seen.push_back(key);
    if (key == "skip") {
      ASSERT_TRUE(r.skip_value().has_value());
    } else {
      ASSERT_TRUE(read_json_value(r).has_value());
    }
  }
  ASSERT_TRUE(r.end_object().has_value());
  ASSERT_TRUE(r.finish().has_value());
  EXPECT_EQ(seen, (std::vector<std::string>{"keep", "skip", "n"}));
}

// Skipping is the earlier tool's looser walk: it reports what it meets first.
TEST(JsonReader, SkipValueErrors) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"[1,]", "expected value at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"{1}", "key must be a string at line 1 column 2"},
      {"[[", "EOF while parsing a list at line 1 column 2"},
      {R"("\q")", "invalid escape at line 1 column 3"},
  };
  for (const Case& c : cases) {
    JsonReader r(c.text);
    auto skipped = r.skip_value();
    ASSERT_FALSE(skipped.has_value()) << c.text;
    EXPECT_EQ(skipped.error().text(), c.error) << c.text;
  }
  std::string nested = std::string(100000, '[') + std::string(100000, ']');
  JsonReader deep(nested);
  EXPECT_TRUE(deep.skip_value().has_value()) << "skipping has no depth limit and no recursion";
}

TEST(JsonReader, ReadingTheWrongKindFailsInsteadOfReadingOn) {
  JsonReader r("  [1]");
  auto s = r.read_string();
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text(), "expected value at line 1 column 3");
  JsonReader empty("");
  EXPECT_EQ(empty.read_bool().error().text(), "EOF while parsing a value at line 1 column 0");
}

TEST(JsonReader, DecoderMessagesArePlacedAfterTheLastByteRead) {
  JsonReader r("\n  \"text\"");
  ASSERT_EQ(r.peek_kind().value(), JsonKind::kString);
  ASSERT_TRUE(r.read_string().has_value());
  EXPECT_EQ(r.error_at_position("invalid type: string \"text\", expected i64").text(),
            "invalid type: string \"text\", expected i64 at line 2 column 8");
  JsonError bare{JsonErrorCode::kMessage, "invalid number", 0, 0};
  EXPECT_EQ(bare.text(), "invalid number");
}

}  // namespace
}  // namespace quillbox::json
