#include "yaml/value_reader.hpp"

#include <gtest/gtest.h>

#include <string>

#include "yaml/go_yaml_document.hpp"

namespace quillbox::yaml {
namespace {

std::string read(std::string_view text, const ReadOptions& options = {}) {
  Result<Value, ReadError> value = read_yaml_value(text, options);
  return value ? describe_value(*value) : "error: " + value.error().to_string();
}

TEST(ReadYamlValue, ResolvesScalarsAndTags) {
  struct Case {
    const char* name;
    const char* text;
    const char* expected;
  } cases[] = {
      {"plain scalars", "a: 1\nb: 1.5\nc: true\nd: ~\ne: yes\nf: 0x1F\ng: 9223372036854775808\n",
       "{\"a\": 1, \"b\": 1.5, \"c\": true, \"d\": null, \"e\": \"yes\", \"f\": 31, "
       "\"g\": 9223372036854775808}"},
      {"quoted and block scalars are strings", "a: \"1\"\nb: '~'\nc: |\n  x\nd: >-\n  y\n  z\n",
       "{\"a\": \"1\", \"b\": \"~\", \"c\": \"x\\n\", \"d\": \"y z\"}"},
      {"timestamps stay text", "when: 2024-01-02\n", "{\"when\": \"2024-01-02\"}"},
      {"empty values are null", "a:\nb:\n  - a\n  -\n  - c\n",
       "{\"a\": null, \"b\": [\"a\", null, \"c\"]}"},
      {"core tags apply", "a: !!str 12\nb: !!float 1\nc: !!int '7'\nd: !!map {x: 1}\n",
       "{\"a\": \"12\", \"b\": 1.0, \"c\": 7, \"d\": {\"x\": 1}}"},
      {"other tags are kept", "a: !!binary aGk=\nb: !local {x: 1}\nc: !x 5\n",
       "{\"a\": !!binary \"aGk=\", \"b\": !local {\"x\": 1}, \"c\": !x 5}"},
      {"a tag that does not fit", "a: !!int abc\n",
       "error: cannot decode !!str `abc` as a !!int at line 1 column 4"},
      {"aliases copy the anchored value", "a: &x {b: [1, 2]}\nc: *x\n",
       "{\"a\": {\"b\": [1, 2]}, \"c\": {\"b\": [1, 2]}}"},
      {"an alias takes the latest anchor", "a: &x 1\nb: &x 2\nc: *x\n",
       "{\"a\": 1, \"b\": 2, \"c\": 2}"},
      {"an unknown anchor", "a: *nope\n",
       "error: unknown anchor 'nope' referenced at line 1 column 4"},
      {"an alias inside its own anchor", "a: &x [1, *x]\n",
       "error: anchor 'x' value contains itself at line 1 column 11"},
      {"complex keys are values", "? [a, b]\n: c\n", "{[\"a\", \"b\"]: \"c\"}"},
      {"an empty document", "---\n", "null"},
      {"no document", "# only a comment\n", "error: EOF while parsing a value"},
      {"two documents", "a: 1\n---\nb: 2\n",
       "error: deserializing from YAML containing more than one document is not supported"},
      {"a syntax error", "a: 1\nb: c: d\n",
       "error: mapping values are not allowed in this context at line 2 column 5"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.text), c.expected) << c.name;
}

TEST(ReadYamlValue, KeepsPositionsStylesAndText) {
  Result<Value, ReadError> value = read_yaml_value("ключ:\n  - 0x1F\n  - 'quoted'\n");
  ASSERT_TRUE(value);
  const Value* list = value->find("ключ");
  ASSERT_TRUE(list && list->is_sequence());
  const Value& number = list->items()[0];
  EXPECT_EQ(number.as_int(), 31);
  EXPECT_EQ(number.text(), "0x1F");
  EXPECT_EQ(number.mark.line, 1u);
  EXPECT_EQ(number.mark.column, 4u);
  EXPECT_EQ(number.mark.offset, 14u);  // "ключ" is eight bytes
  EXPECT_EQ(list->items()[1].style, ScalarStyle::SingleQuoted);
}

TEST(ReadYamlValue, CrashingInputsGetClearErrors) {
  std::string laughs = "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (char level = 'b'; level <= 'j'; ++level) {
    std::string prev(1, static_cast<char>(level - 1));
    laughs += std::string(1, level) + ": &" + level + " [";
    for (int i = 0; i < 10; ++i) laughs += (i ? ", *" : "*") + prev;
    laughs += "]\n";
  }
  Result<Value, ReadError> exploded = read_yaml_value(laughs);
  ASSERT_FALSE(exploded);
  EXPECT_EQ(exploded.error().kind, ReadError::Kind::AliasLimit);
  EXPECT_EQ(exploded.error().message, "repetition limit exceeded");

  std::string deep = std::string(129, '[') + std::string(129, ']');
  EXPECT_EQ(read(deep, ReadOptions{.max_depth = 128}),
            "error: recursion limit exceeded at line 1 column 129");
  EXPECT_EQ(read(std::string(128, '[') + std::string(128, ']'), ReadOptions{.max_depth = 128})
                .substr(0, 6),
            "[[[[[[");
  // An alias that lands a deep value deeper still.
  std::string nested = "a: &a " + std::string(100, '[') + std::string(100, ']') + "\nb: [[*a]]\n";
  EXPECT_EQ(read(nested, ReadOptions{.max_depth = 102}),
            "error: recursion limit exceeded at line 2 column 6");
}

TEST(DocumentReader, ReadsDocumentsInTurnAndKeepsSyntaxErrors) {
  DocumentReader reader("a: 1\n---\n--- [x]\n---\nb: c: d\n");
  Result<std::optional<Value>, ReadError> first = reader.next();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(describe_value(**first), "{\"a\": 1}");
  Result<std::optional<Value>, ReadError> second = reader.next();
  ASSERT_TRUE(second && *second);
  EXPECT_TRUE((*second)->is_null());
  Result<std::optional<Value>, ReadError> third = reader.next();
  ASSERT_TRUE(third && *third);
  EXPECT_EQ(describe_value(**third), "[\"x\"]");
  EXPECT_TRUE(reader.has_next().value());
  Result<std::optional<Value>, ReadError> fourth = reader.next();
  ASSERT_FALSE(fourth);
  ASSERT_EQ(fourth.error().kind, ReadError::Kind::Syntax);
  EXPECT_EQ(go_yaml_syntax_error(fourth.error().syntax),
            "yaml: line 5: mapping values are not allowed in this context");
  EXPECT_FALSE(reader.next());

  DocumentReader empty("");
  Result<std::optional<Value>, ReadError> none = empty.next();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace quillbox::yaml
