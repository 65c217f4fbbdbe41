#include "yaml/syntax_tree.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillbox::yaml {
namespace {

// The value node under a top-level key of the first document.
std::size_t value_of(const SyntaxTree& tree, std::string_view key) {
  const SyntaxNode& root = tree.node(tree.documents.at(0).root);
  for (std::size_t i = 0; i + 1 < root.children.size(); i += 2) {
    if (tree.node(root.children[i]).value == key) return root.children[i + 1];
  }
  ADD_FAILURE() << "no key " << key;
  return 0;
}

TEST(SyntaxTree, RangesCoverTheNodesOwnText) {
  std::string text =
      "# head\n"
      "a: 1   # one\n"
      "b: &anc\n"
      "  c: \"two\"\n"
      "  d: |\n"
      "    line  \n"
      "\n"
      "# comment\n"
      "e: [x, {y: z}]\n"
      "f: !!str\n"
      "g: *anc\n"
      "h:\n"
      "  - p\n"
      "  # trailing\n"
      "i: >-   # folded\n"
      "j:\n";
  Result<SyntaxTree, SyntaxError> parsed = parse_syntax_tree(text);
  ASSERT_TRUE(parsed) << parsed.error().problem;
  const SyntaxTree& tree = *parsed;
  struct Case {
    const char* key;
    const char* source;
  } cases[] = {
      {"a", "1"},           {"b", "&anc\n  c: \"two\"\n  d: |\n    line  "},
      {"e", "[x, {y: z}]"}, {"f", "!!str"},
      {"g", "*anc"},        {"h", "- p"},
      {"i", ">-"},          {"j", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tree.source(value_of(tree, c.key)), c.source) << "key " << c.key;
  }
  const SyntaxNode& b = tree.node(value_of(tree, "b"));
  EXPECT_EQ(b.anchor, "anc");
  EXPECT_EQ(text.substr(b.content_start, 2), "c:");
  EXPECT_EQ(b.start_mark.line, 2u);
  EXPECT_EQ(tree.node(value_of(tree, "g")).alias_target, value_of(tree, "b"));
  EXPECT_EQ(tree.node(value_of(tree, "f")).tag, "!!str");
  EXPECT_EQ(tree.node(value_of(tree, "a")).style, ScalarStyle::Plain);
  EXPECT_EQ(tree.node(value_of(tree, "i")).style, ScalarStyle::Folded);
  EXPECT_EQ(tree.node(b.children[1]).style, ScalarStyle::DoubleQuoted);
  EXPECT_EQ(tree.node(b.children[1]).value, "two");
  EXPECT_EQ(tree.node(b.children[3]).value, "line  \n");
  // The top mapping ends with its last entry, not at the end of the text.
  EXPECT_EQ(tree.source(tree.documents[0].root).substr(0, 4), "a: 1");
  EXPECT_TRUE(tree.source(tree.documents[0].root).ends_with("j:"));
  EXPECT_EQ(tree.documents[0].anchors.at("anc").size(), 1u);
}

TEST(SyntaxTree, OffsetsAreBytesAfterNonAsciiText) {
  std::string text = "\xEF\xBB\xBFключ: «значение»\nдругой: [один, два]\n";
  Result<SyntaxTree, SyntaxError> parsed = parse_syntax_tree(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->source(value_of(*parsed, "ключ")), "«значение»");
  EXPECT_EQ(parsed->source(value_of(*parsed, "другой")), "[один, два]");
  EXPECT_EQ(parsed->node(value_of(*parsed, "другой")).start_mark.line, 1u);
}

TEST(SyntaxTree, TagsAsWrittenAndAliasesToTheLatestAnchor) {
  std::string text =
      "%TAG !e! tag:example.com,2000:\n"
      "---\n"
      "a: !e!thing 1\n"
      "b: !<tag:yaml.org,2002:str> 2\n"
      "c: &x first\n"
      "d: *x\n"
      "e: &x second\n"
      "f: *x\n"
      "g: &self [*self]\n"
      "...\n"
      "--- second document\n";
  Result<SyntaxTree, SyntaxError> parsed = parse_syntax_tree(text);
  ASSERT_TRUE(parsed);
  const SyntaxTree& tree = *parsed;
  ASSERT_EQ(tree.documents.size(), 2u);
  EXPECT_TRUE(tree.documents[0].explicit_start);
  EXPECT_TRUE(tree.documents[0].explicit_end);
  EXPECT_EQ(tree.node(value_of(tree, "a")).tag, "!e!thing");
  EXPECT_EQ(tree.node(value_of(tree, "b")).tag, "!<tag:yaml.org,2002:str>");
  EXPECT_EQ(tree.node(value_of(tree, "d")).alias_target, value_of(tree, "c"));
  EXPECT_EQ(tree.node(value_of(tree, "f")).alias_target, value_of(tree, "e"));
  std::size_t g = value_of(tree, "g");
  EXPECT_EQ(tree.node(tree.node(g).children[0]).alias_target, g);
  EXPECT_EQ(tree.node(tree.documents[1].root).value, "second document");

  Result<SyntaxTree, SyntaxError> first_only =
      parse_syntax_tree("a: 1\n---\nb: c: d\n", SyntaxTreeOptions{.max_documents = 1});
  ASSERT_TRUE(first_only);
  EXPECT_EQ(first_only->documents.size(), 1u);
}

TEST(SyntaxTree, NestingBeyondTheLimitFails) {
  std::string deep = std::string(5, '[') + std::string(5, ']');
  EXPECT_TRUE(parse_syntax_tree(deep, SyntaxTreeOptions{.max_depth = 5}));
  Result<SyntaxTree, SyntaxError> failed =
      parse_syntax_tree("x: " + deep, SyntaxTreeOptions{.max_depth = 4});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, SyntaxErrorKind::DepthLimit);
  EXPECT_EQ(failed.error().problem, "exceeded max depth of 4");
  EXPECT_EQ(failed.error().problem_mark.offset, 6u);  // the top mapping counts
}

}  // namespace
}  // namespace quillbox::yaml
