#include "gotemplate/parse_tree.hpp"

#include <gtest/gtest.h>

#include <string>

#include "gotemplate/parser.hpp"

namespace quillbox::gotemplate {
namespace {

TemplateSet parse_ok(std::string_view text) {
  auto set = parse_template_set("t", text);
  EXPECT_TRUE(set.has_value()) << text << ": " << (set ? "" : set.error());
  return set ? std::move(*set) : TemplateSet{};
}

std::string printed(const TemplateSet& set, std::string_view name = "t") {
  std::string out;
  if (const ListNode* tree = set.find(name)) write_list_string(*tree, out);
  return out;
}

TEST(ParseTree, PrintsTheSourceForm) {
  struct Case {
    std::string text;
    std::string printed;
  };
  const Case cases[] = {
      {"{{range $i, $e := .Values}}{{$i}}={{$e}}{{end}}",
       "{{range $i, $e := .Values}}{{$i}}={{$e}}{{end}}"},
      {"{{with $x := .Name}}{{$x}}{{else}}none{{end}}",
       "{{with $x := .Name}}{{$x}}{{else}}none{{end}}"},
      {"{{$x = 1}}", "{{$x = 1}}"},
      {"{{$x := 1}}", "{{$x := 1}}"},
      {"{{template `a\tb` .}}", "{{template \"a\\tb\" .}}"},
      {"{{template \"x\"}}", "{{template \"x\"}}"},
      {"{{(.Values).db}}", "{{(.Values).db}}"},
      {"{{$x := .}}{{$x.a}}{{.a.b}}", "{{$x := .}}{{$x.a}}{{.a.b}}"},
      {"{{0x1F}} {{1_000}} {{'a'}} {{1e3}} {{2i}} {{1+2i}}",
       "{{0x1F}} {{1_000}} {{'a'}} {{1e3}} {{2i}} {{1+2i}}"},
      {"{{`raw`}}{{\"q\"}}{{nil | print}}{{true}}", "{{`raw`}}{{\"q\"}}{{nil | print}}{{true}}"},
      {"{{ print  1   (len  \"a\" ) | printf \"%v\" }}", "{{print 1 (len \"a\") | printf \"%v\"}}"},
      {"{{if .a}}1{{else if .b}}2{{else}}3{{end}}",
       "{{if .a}}1{{else}}{{if .b}}2{{else}}3{{end}}{{end}}"},
      {"{{range .}}{{break}}{{continue}}{{end}}", "{{range .}}{{break}}{{continue}}{{end}}"},
      {"{{block \"b\" .}}x{{end}}", "{{template \"b\" .}}"},
  };
  for (const Case& c : cases) EXPECT_EQ(printed(parse_ok(c.text)), c.printed) << c.text;
}

TEST(ParseTree, BlockAndDefineBecomeTreesOfTheirOwn) {
  TemplateSet set = parse_ok("a{{define `d`}}D{{end}}{{block `b` .}}B{{end}}");
  EXPECT_EQ(printed(set), "a{{template \"b\" .}}");
  EXPECT_EQ(printed(set, "d"), "D");
  EXPECT_EQ(printed(set, "b"), "B");
}

TEST(ParseTree, NumberLiterals) {
  struct Case {
    std::string text;
    bool is_int, is_uint, is_float, is_complex;
    std::int64_t int64;
    std::uint64_t uint64;
    double float64;
  };
  const Case cases[] = {
      {"1_0", true, true, true, false, 10, 10, 10},
      {"1e3", true, true, true, false, 1000, 1000, 1000},
      {"18446744073709551615", false, true, true, false, 0, 18446744073709551615u, 0x1p64},
      {"1.5", false, false, true, false, 0, 0, 1.5},
      {"-0", true, true, true, false, 0, 0, 0},
      {"-1", true, false, true, false, -1, 0, -1},
      {"'a'", true, true, true, false, 97, 97, 97},
      {"'\\n'", true, true, true, false, 10, 10, 10},
      {"0x10", true, true, true, false, 16, 16, 16},
      {"0i", true, true, true, true, 0, 0, 0},
      {"2i", false, false, false, true, 0, 0, 0},
      {"1+0i", true, true, true, true, 1, 1, 1},
      {"-1e19", false, false, true, false, 0, 0, -1e19},
  };
  for (const Case& c : cases) {
    TemplateSet set = parse_ok("{{" + c.text + "}}");
    const ListNode* tree = set.find("t");
    ASSERT_TRUE(tree != nullptr && tree->nodes.size() == 1) << c.text;
    const auto& n = tree->nodes[0].as<ActionNode>().pipe.cmds[0].args[0].as<NumberNode>();
    EXPECT_EQ(n.is_int, c.is_int) << c.text;
    EXPECT_EQ(n.is_uint, c.is_uint) << c.text;
    EXPECT_EQ(n.is_float, c.is_float) << c.text;
    EXPECT_EQ(n.is_complex, c.is_complex) << c.text;
    if (c.is_int) {
      EXPECT_EQ(n.int64, c.int64) << c.text;
    }
    if (c.is_uint) {
      EXPECT_EQ(n.uint64, c.uint64) << c.text;
    }
    if (c.is_float) {
      EXPECT_EQ(n.float64, c.float64) << c.text;
    }
  }
}

TEST(ParseTree, ClonesShareNothing) {
  const std::string texts[] = {
      "{{(print .a).b.c}}",
      "{{range $i, $e := .x}}{{$e}}{{else}}no{{end}}",
      "{{template \"x\" (print 1 | len)}}",
  };
  for (const std::string& text : texts) {
    std::optional<TemplateNode> clone;
    {
      TemplateSet set = parse_ok(text);
      const ListNode* tree = set.find("t");
      ASSERT_TRUE(tree != nullptr && !tree->nodes.empty());
      clone = clone_template_node(tree->nodes[0]);
    }  // the original is gone; the clone must still be whole
    EXPECT_EQ(node_string(*clone), text);
  }
  PipeNode pipe;
  {
    TemplateSet set = parse_ok("{{$x := print 1 (len \"a\")}}");
    pipe = clone_pipe_node(set.find("t")->nodes[0].as<ActionNode>().pipe);
  }
  std::string out;
  write_pipe_string(pipe, out);
  EXPECT_EQ(out, "$x := print 1 (len \"a\")");
}

TEST(ParseTree, EmptyTrees) {
  EXPECT_TRUE(is_empty_tree(parse_ok(" \n\t\u3000").trees.at("t")));
  EXPECT_TRUE(is_empty_tree(parse_ok("").trees.at("t")));
  EXPECT_FALSE(is_empty_tree(parse_ok(" x ").trees.at("t")));
  EXPECT_FALSE(is_empty_tree(parse_ok("\xff").trees.at("t")));
  EXPECT_FALSE(is_empty_tree(parse_ok("{{1}}").trees.at("t")));
}

}  // namespace
}  // namespace quillbox::gotemplate
