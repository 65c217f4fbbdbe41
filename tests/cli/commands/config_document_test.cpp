#include "cli/commands/config_document.hpp"

#include <gtest/gtest.h>

#include "yaml/syntax_edit.hpp"
#include "yaml/syntax_tree.hpp"

namespace quillbox::cli {
namespace {

// The value text set under "k" of an empty document, as the edited text shows it.
std::string set_under_k(std::string_view value_text) {
  auto node = parse_config_value(value_text);
  if (!node) return node.error();
  return "k:" + node->write_after_key(0);
}

TEST(ConfigValueConversion, WritesEachKindInItsForm) {
  struct Case {
    const char* value;
    const char* want;
  } cases[] = {
      {"", "k: \"\""},
      {"0x1F", "k: 31"},
      {"0o17", "k: 15"},
      {"1.50", "k: 1.5"},
      {"True", "k: true"},
      {"~", "k: null"},
      {"yes", "k: \"yes\""},
      {"no way", "k: no way"},
      {"hello world", "k: hello world"},
      {"'plain'", "k: plain"},
      {"\"true\"", "k: \"true\""},
      {"'it''s: x'", "k: \"it's: x\""},
      {"\"a\\nb\\n\"", "k: |\n  a\n  b"},
      {"a\nb\n", "k: |\n  a\n  b"},
      {"a\nb", "k: |-\n  a\n  b"},
      {"\"a\\nb\"", "k: |-\n  a\n  b"},
      {"\"a\\n\\n\"", "k: |+\n  a\n"},
      {"[1, {x: w, z: [2]}]", "k:\n  - 1\n  - x: w\n    z:\n      - 2"},
      {"{}", "k: {}"},
      {"[a, *x]", "k:\n  - a\n  - *x"},
      {"!!str 5", "cannot parse config value: unsupported YAML node"},
      {"*x", "cannot parse config value: unsupported YAML node"},
      {"{[a]: 1}", "cannot parse config value: mapping key is not scalar"},
      {"[a", "cannot parse config value: "},
  };
  for (const Case& c : cases) {
    std::string got = set_under_k(c.value);
    if (std::string_view(c.want).ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(c.want)) << c.value << " gave " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.value;
    }
  }
}

TEST(ConfigNodeRendering, FreesNestedNodesOfTheirIndentation) {
  std::string text =
      "vaultDir: /x\n"
      "mcp:\n"
      "  # the server\n"
      "  bind: 127.0.0.1   # local\n"
      "  notes: |2\n"
      "      deep\n"
      "    text\n"
      "  list:\n"
      "  - a\n"
      "anchored: &a\n"
      "  x: 1\n"
      "alias: *a\n"
      "tagged: !!map\n"
      "    y: 2\n";
  auto tree = yaml::parse_syntax_tree(text);
  ASSERT_TRUE(tree);
  struct Case {
    const char* key;
    const char* want;
  } cases[] = {
      {"mcp", "# the server\nbind: 127.0.0.1   # local\nnotes: |\n    deep\n  text\nlist:\n- a"},
      {"mcp.list", "- a"},
      {"mcp.list.+0", "a"},
      {"alias", "a"},
      {"anchored", "&a\nx: 1"},
      {"tagged", "!!map\n  y: 2"},
  };
  for (const Case& c : cases) {
    auto got = lookup_config_node(*tree, c.key);
    ASSERT_TRUE(got) << c.key << ": " << got.error().message;
    EXPECT_EQ(got->text, c.want) << c.key;
  }
  struct Failure {
    const char* key;
    const char* want;
    bool not_found;
  } failures[] = {
      {"mcp.list.x", "key mcp.list.x not found", true},
      {"mcp.list.1", "key mcp.list.1 not found", true},
      {"mcp..bind", "key mcp..bind not found", true},
      {"vaultDir.x", "cannot access key x: parent is a scalar node, not a mapping", false},
      {"alias.x", "cannot access key x: parent is a scalar node, not a mapping", false},
      {"mcp.zz.y", "key mcp.zz not found", true},
      {"nope", "key nope not found", true},
  };
  for (const Failure& f : failures) {
    auto got = lookup_config_node(*tree, f.key);
    ASSERT_FALSE(got) << f.key;
    EXPECT_EQ(got.error().message, f.want) << f.key;
    EXPECT_EQ(got.error().not_found, f.not_found) << f.key;
  }
}

TEST(ConfigIndentation, NormalisesToTwoSpacesPerLevel) {
  struct Case {
    const char* name;
    const char* in;
    const char* want;
  } cases[] = {
      {"four spaces", "a:\n    b:\n        c: 1\n\n    d: 2\n", "a:\n  b:\n    c: 1\n\n  d: 2\n"},
      {"comment moves", "a:\n# about b\n    b: 1\n", "a:\n  # about b\n  b: 1\n"},
      {"indentless sequence", "key:\n- a\n- b\nnext: 1\n", "key:\n  - a\n  - b\nnext: 1\n"},
      {"mapping in item", "s:\n    -   name: x\n        tier: y\n",
       "s:\n  - name: x\n    tier: y\n"},
      {"block scalar", "a:\n    t: |\n          one\n            two\n    u: 1\n",
       "a:\n  t: |\n    one\n      two\n  u: 1\n"},
      {"trailing comment", "a: 1\n   # end\n", "a: 1\n# end\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_yaml_indentation(c.in), c.want) << c.name;
}

TEST(ConfigLineComments, StripsOnlyRealComments) {
  struct Case {
    const char* in;
    std::size_t line;
    const char* want;
  } cases[] = {
      {"a: 1   # note\nb: 2 # keep\n", 1, "a: 1\nb: 2 # keep\n"},
      {"a: 1   # note\n", 0, "a: 1\n"},
      {"a: \"x # y\" # z\n", 1, "a: \"x # y\"\n"},
      {"a: 'x # y'\n", 1, "a: 'x # y'\n"},
      {"a: x#y\n", 1, "a: x#y\n"},
      {"# whole\n", 1, "# whole\n"},
      {"a: 1 # c", 5, "a: 1 # c"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_line_comment(c.in, c.line), c.want) << c.in;
}

TEST(ConfigParents, ReplaceScalarsAndSequencesOnTheWay) {
  struct Case {
    const char* in;
    const char* key;
    const char* want;
  } cases[] = {
      {"a: 1\n", "a.b.c", "a: {}\n"},
      {"a:\n  b:\n  - x\n", "a.b.c", "a:\n  b: {}\n"},
      {"a:\n  b: {c: 1}\n", "a.b.c", "a:\n  b:\n    c: 1\n"},
      {"z: 1\n", "a.b", "z: 1\n"},
      {"# c\n{a: 1, b: [x]}\n", "c.d", "# c\na: 1\nb:\n  - x\n"},
      {"s:\n  t: {u: 0x1F, v: w}  # flow\n", "s.t.x", "s:\n  t:\n    u: 31\n    v: w  # flow\n"},
  };
  for (const Case& c : cases) {
    auto got = prepare_parent_mappings(c.in, c.key);
    ASSERT_TRUE(got) << c.in << got.error();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(ConfigSetEdits, KeepEverythingElse) {
  struct Case {
    const char* name;
    const char* in;
    const char* key;
    const char* value;
    const char* want;
  } cases[] = {
      {"replace scalar", "# c\na: 1 # old\nb: 2\n", "a", "5", "# c\na: 5 # old\nb: 2\n"},
      {"new nested", "a:\n  x: 1\nb: 2\n", "a.w.z", "v", "a:\n  x: 1\n  w:\n    z: v\nb: 2\n"},
      {"empty document", "", "a.b", "1", "a:\n  b: 1\n"},
      {"flow root", "{}\n", "a.b", "1", "a:\n  b: 1\n"},
      {"empty flow value", "a: {}\n", "a.b", "1", "a:\n  b: 1\n"},
      {"block value", "a: 1\nz: 0\n", "a", "[x, w]", "a:\n  - x\n  - w\nz: 0\n"},
      {"no final newline", "a: 1", "b", "2", "a: 1\nb: 2\n"},
  };
  for (const Case& c : cases) {
    auto tree = yaml::parse_syntax_tree(c.in);
    ASSERT_TRUE(tree) << c.name;
    auto node = parse_config_value(c.value);
    ASSERT_TRUE(node) << c.name;
    auto got = yaml::set_node_at_key_path(
        *tree, c.key, [&](std::size_t column) { return node->write_after_key(column); });
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.name;
  }
  auto flow = yaml::parse_syntax_tree("a: {x: 1}\n");
  EXPECT_EQ(yaml::set_node_at_key_path(*flow, "a.y", [](std::size_t) { return " 1"; }).error(),
            "a is a flow mapping");
  auto gate =
      yaml::parse_syntax_tree("security:\n  gate:\n    counter: 3\n    mac: \"ab\"\nz: 1\n");
  EXPECT_EQ(*yaml::remove_mapping_entry(*gate, "security.gate", "mac"),
            "security:\n  gate:\n    counter: 3\nz: 1\n");
}

TEST(ConfigScalarRoot, OnlyAnEmptyDocumentWithMarker) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {{"---\n", true},
               {"--- \n# x\n", true},
               {"# only\n", false},
               {"a: 1\n", false},
               {"--- x\n", false}};
  for (const Case& c : cases) {
    auto tree = yaml::parse_syntax_tree(c.text);
    ASSERT_TRUE(tree) << c.text;
    EXPECT_EQ(is_scalar_root_document(*tree, c.text), c.want) << c.text;
  }
}

}  // namespace
}  // namespace quillbox::cli
