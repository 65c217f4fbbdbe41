#include "yaml/go_yaml_document.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillbox::yaml {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string flow_nest(std::size_t depth) { return repeat("[", depth) + repeat("]", depth); }

TEST(ParseGoYaml, WordsErrorsAsTheEarlierTool) {
  struct Case {
    const char* name;
    std::string text;
    const char* expected;  // nullptr: acceptable
  } cases[] = {
      {"clean mapping", "a: 1\nb: [x, y]\n", nullptr},
      {"empty text", "", nullptr},
      {"only a comment", "# nothing\n", nullptr},
      {"scanner error on the third line prints it 1-based", "a: 1\nb: 2\nc: \"\\xZZ\"\n",
       "yaml: line 3: did not find expected hexdecimal number"},
      {"parser error prints the mark's 0-based line", "a: 1\nb: 2\n- c\n",
       "yaml: line 2: did not find expected key"},
      {"problem on the first line has no line", "a: b: c\n",
       "yaml: mapping values are not allowed in this context"},
      {"the context mark's line wins", "a: 1\nb: \"x\n\n  \\q\"\n",
       "yaml: line 2: found unknown escape character"},
      {"tab indentation", "a:\n\t- b\n",
       "yaml: line 2: found character that cannot start any token"},
      {"non-ASCII text before the error", "ключ: значение\nb: c: d\n",
       "yaml: line 2: mapping values are not allowed in this context"},
      {"undefined alias", "a: *missing\n", "yaml: unknown anchor 'missing' referenced"},
      {"alias to a later anchor", "a: *x\nb: &x 1\n", "yaml: unknown anchor 'x' referenced"},
      {"alias inside its own anchor is known here", "a: &x [*x]\n", nullptr},
      {"a second document is not looked at", "a: 1\n---\nb: c: d\n", nullptr},
      {"10000 flow levels", flow_nest(10000), nullptr},
      {"10001 flow levels on the first line", flow_nest(10001),
       "yaml: exceeded max depth of 10000"},
      {"10001 flow levels on the second line", "a:\n  " + flow_nest(10001),
       "yaml: line 2: exceeded max depth of 10000"},
      {"10000 block sequence levels", repeat("- ", 10000) + "x\n", nullptr},
      {"10001 block sequence levels", repeat("- ", 10001) + "x\n",
       "yaml: exceeded max depth of 10000"},
      {"a syntax error before the violation wins", "a: b: c\nd: " + flow_nest(10001),
       "yaml: mapping values are not allowed in this context"},
      {"the unclosed bracket at the cut does not hide the depth error",
       "é: ü\nk: " + flow_nest(10001), "yaml: line 2: exceeded max depth of 10000"},
  };
  for (const Case& c : cases) {
    std::optional<std::string> got = parse_go_yaml(c.text);
    if (c.expected == nullptr) {
      EXPECT_FALSE(got) << c.name << ": " << got.value_or("");
    } else {
      EXPECT_EQ(got.value_or("<accepted>"), c.expected) << c.name;
    }
  }
}

TEST(ScanYamlDepth, ReportsOffsetsAndDocuments) {
  std::string nested = flow_nest(10001);
  std::optional<DepthViolation> first = scan_yaml_depth(nested, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->offset, 10000u);
  EXPECT_EQ(first->line, 0u);

  std::optional<DepthViolation> with_bom = scan_yaml_depth("\xEF\xBB\xBF" + nested, 0);
  ASSERT_TRUE(with_bom);
  EXPECT_EQ(with_bom->offset, 10003u);

  std::string second = "a: 1\n---\n" + nested;
  EXPECT_FALSE(scan_yaml_depth(second, 0));
  EXPECT_FALSE(parse_go_yaml(second));
  std::optional<DepthViolation> in_second = scan_yaml_depth(second, 1);
  ASSERT_TRUE(in_second);
  EXPECT_EQ(in_second->offset, 9u + 10000u);
  EXPECT_EQ(in_second->line, 3u);

  // Scalars, comments and block scalars hide their brackets.
  std::string hidden = "a: \"" + repeat("[", 10001) + "\"\nb: |\n  " + repeat("[", 10001) + "\n# " +
                       repeat("{", 10001) + "\nc: '" + repeat("- ", 10001) + "'\n";
  EXPECT_FALSE(scan_yaml_depth(hidden, 0));
  EXPECT_FALSE(parse_go_yaml(hidden));
}

TEST(ScanYamlDepth, IndentationUsesTheLineWhereTheKeyStarted) {
  // 9999 sequence levels and a key on the first line, then one more key a line below.
  std::string text = repeat("- ", 9999) + "a:\n" + std::string(20000, ' ') + "b: c\n";
  std::optional<DepthViolation> violation = scan_yaml_depth(text, 0);
  ASSERT_TRUE(violation);
  EXPECT_EQ(violation->line, 2u);
  EXPECT_EQ(violation->offset, text.size() - 4);
  EXPECT_EQ(parse_go_yaml(text).value_or(""), "yaml: line 2: exceeded max depth of 10000");
}

TEST(GoYamlSyntaxError, OnlyReaderScannerAndParserErrorsAreTranslated) {
  SyntaxError error;
  error.kind = SyntaxErrorKind::Memory;
  error.problem = "memory error";
  EXPECT_FALSE(go_yaml_syntax_error(error));
  error.kind = SyntaxErrorKind::Reader;
  error.problem = "invalid leading UTF-8 octet";
  EXPECT_EQ(go_yaml_syntax_error(error), "yaml: invalid leading UTF-8 octet");
  EXPECT_EQ(parse_go_yaml("a: \xff\n"), "yaml: invalid leading UTF-8 octet");
}

}  // namespace
}  // namespace quillbox::yaml
