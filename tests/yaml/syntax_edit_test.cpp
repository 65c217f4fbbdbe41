#include "yaml/syntax_edit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "yaml/value_reader.hpp"

namespace quillbox::yaml {
namespace {

Result<std::string, EditError> edit(std::string_view text,
                                    std::vector<ScalarReplacement> replacements) {
  Result<SyntaxTree, SyntaxError> tree = parse_syntax_tree(text);
  EXPECT_TRUE(tree) << "the input must parse";
  if (!tree) return unexpected(EditError{0, "no tree"});
  return replace_with_string_scalars(*tree, replacements);
}

TEST(SyntaxEdit, ReplacesTheNodeAndKeepsEveryOtherByte) {
  struct Case {
    const char* name;
    const char* text;
    const char* path;
    const char* value;
    const char* expected;
  } cases[] = {
      {"plain with comment", "# top\na: 1\nb: old   # keep\nc: 3\n", "b", "new",
       "# top\na: 1\nb: new   # keep\nc: 3\n"},
      {"single-quoted", "b: 'old'\n", "b", "quillbox://_config/b#credential",
       "b: quillbox://_config/b#credential\n"},
      {"needs quotes", "b: x\n", "b", "***", "b: '***'\n"},
      {"looks like a number", "b: x\n", "b", "123", "b: \"123\"\n"},
      {"empty value", "b:\nc: 1\n", "b", "v", "b: v\nc: 1\n"},
      {"nested", "a:\n    b:\n        c: old # c\n", "a.b.c", "v",
       "a:\n    b:\n        c: v # c\n"},
      {"sequence item", "a:\n  - x\n  - y\n", "a.1", "v", "a:\n  - x\n  - v\n"},
      {"literal block", "a: |\n  one\n  two\nb: 2\n", "a", "v", "a: v\nb: 2\n"},
      {"block mapping", "a:\n  x: 1\n  y: 2\nb: 2\n", "a", "v", "a:\n  v\nb: 2\n"},
      {"indentless sequence", "a:\n- x\n- y\nb: 2\n", "a", "v", "a:\n  v\nb: 2\n"},
      {"anchor kept", "a: &t old\nb: *t\n", "a", "v", "a: &t v\nb: *t\n"},
      {"alias replaced", "a: &t old\nb: *t\n", "b", "v", "a: &t old\nb: v\n"},
      {"tag dropped", "a: !!str old\n", "a", "v", "a: v\n"},
      {"flow mapping", "a: {b: old, c: 1}\n", "a.b", "x,y", "a: {b: 'x,y', c: 1}\n"},
      {"digit key in a mapping", "a:\n  '12': old\n", "a.12", "v", "a:\n  '12': v\n"},
  };
  for (const Case& c : cases) {
    Result<std::string, EditError> out = edit(c.text, {{c.path, c.value}});
    ASSERT_TRUE(out) << c.name << ": " << out.error().message;
    EXPECT_EQ(*out, c.expected) << c.name;
  }
}

TEST(SyntaxEdit, ReportsPathsItCannotFollow) {
  struct Case {
    const char* name;
    const char* text;
    const char* path;
    const char* message;
  } cases[] = {
      {"missing key", "a: 1\n", "b", "key b not found"},
      {"missing nested key", "a:\n  x: 1\n", "a.y", "key a.y not found"},
      {"index out of range", "a: [x]\n", "a.1", "index a.1 is out of range"},
      {"not an index", "a: [x]\n", "a.x", "a.x is not an index of a sequence"},
      {"leading zero", "a: [x]\n", "a.00", "a.00 is not an index of a sequence"},
      {"through a scalar", "a: 1\n", "a.b", "a is neither a mapping nor a sequence"},
      {"through an alias", "a: &m {b: 1}\nc: *m\n", "c.b", "c is an alias"},
      {"duplicate key", "a: 1\na: 2\n", "a", "key a is defined more than once"},
      {"sequence root", "- a\n", "0", "the document has no top mapping"},
      {"empty document", "", "a", "the document has no top mapping"},
      {"empty path", "a: 1\n", "", "the path is empty"},
  };
  for (const Case& c : cases) {
    Result<std::string, EditError> out = edit(c.text, {{c.path, "v"}});
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error().message, c.message) << c.name;
  }
}

TEST(SyntaxEdit, NamesTheFailingReplacementAndRefusesNestedOnes) {
  Result<std::string, EditError> out = edit("a: 1\nb: 2\n", {{"a", "x"}, {"c", "y"}});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().index, 1u);

  out = edit("a:\n  b: 1\n", {{"a.b", "x"}, {"a", "y"}});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "overlaps an earlier replacement");

  // The same node twice: the later value wins.
  out = edit("a: 1\n", {{"a", "p"}, {"a", "q"}});
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(*out, "a: q\n");
}

TEST(SyntaxEdit, InsertedScalarsReadBackInTheValueTree) {
  const std::string values[] = {"quillbox://_config/a#credential",
                                "***",
                                "true",
                                "",
                                "line\nbreak",
                                " lead",
                                "#x",
                                "a: b",
                                "x, [y]",
                                "'q'\"d\""};
  for (const std::string& value : values) {
    for (const char* text : {"k: old\n", "k: {x: old}\n", "k: [old]\n"}) {
      std::string path = std::string(text).find('{') != std::string::npos   ? "k.x"
                         : std::string(text).find('[') != std::string::npos ? "k.0"
                                                                            : "k";
      Result<std::string, EditError> out = edit(text, {{path, value}});
      ASSERT_TRUE(out) << text << ": " << out.error().message;
      Result<Value, ReadError> read = read_yaml_value(*out);
      ASSERT_TRUE(read) << *out;
      const Value* k = read->find("k");
      ASSERT_NE(k, nullptr);
      const Value& got = k->is_mapping() ? *k->find("x") : k->is_sequence() ? k->items()[0] : *k;
      EXPECT_TRUE(got.is_string() && got.text() == value) << *out;
    }
  }
}

}  // namespace
}  // namespace quillbox::yaml
