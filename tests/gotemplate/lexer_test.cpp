#include "gotemplate/lexer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillbox::gotemplate {
namespace {

// The items of a text as "Kind:val" joined by spaces, up to the end or the first error.
std::string lex_all(std::string_view text) {
  static constexpr const char* kNames[] = {
      "Error",    "Bool",      "Char",       "CharConstant", "Comment",   "Complex",   "Assign",
      "Declare",  "Eof",       "Field",      "Identifier",   "LeftDelim", "LeftParen", "Number",
      "Pipe",     "RawString", "RightDelim", "RightParen",   "Space",     "String",    "Text",
      "Variable", "Keyword",   "Block",      "Break",        "Continue",  "Dot",       "Define",
      "Else",     "End",       "If",         "Nil",          "Range",     "Template",  "With"};
  TemplateLexer lexer("t", text);
  std::string out;
  while (true) {
    TemplateItem item = lexer.lex_template();
    if (!out.empty()) out.push_back(' ');
    out += kNames[static_cast<int>(item.kind)];
    if (item.kind != TemplateItemKind::kEof) out += ":" + std::string(item.val);
    if (item.kind == TemplateItemKind::kEof || item.kind == TemplateItemKind::kError) return out;
  }
}

TEST(Lexer, Items) {
  struct Case {
    std::string text;
    std::string items;
  };
  const Case cases[] = {
      {"a  {{- 3 -}}  b", "Text:a LeftDelim:{{ Number:3 RightDelim:}} Text:b Eof"},
      {"{{-3}}", "LeftDelim:{{ Number:-3 RightDelim:}} Eof"},
      {"x{{/* note */}}y", "Text:x Text:y Eof"},
      {"{{ /* note */ }}",
       "LeftDelim:{{ Space:  Char:/ Char:* Space:  Identifier:note Space:  Char:* Char:/ Space:  "
       "RightDelim:}} Eof"},
      {"{{/* note */ }}", "Error:comment ends before closing delimiter"},
      {"{{/* note", "Error:unclosed comment"},
      {"{{ .a.b }}", "LeftDelim:{{ Space:  Field:.a Field:.b Space:  RightDelim:}} Eof"},
      {"{{ . }}", "LeftDelim:{{ Space:  Dot:. Space:  RightDelim:}} Eof"},
      {"{{ $ }}", "LeftDelim:{{ Space:  Variable:$ Space:  RightDelim:}} Eof"},
      {"{{$x.y}}", "LeftDelim:{{ Variable:$x Field:.y RightDelim:}} Eof"},
      {"{{.a-b}}", "LeftDelim:{{ Error:bad character U+002D '-'"},
      {"{{ 12ab }}", "LeftDelim:{{ Space:  Error:bad number syntax: \"12a\""},
      {"{{ 1+2i }}", "LeftDelim:{{ Space:  Complex:1+2i Space:  RightDelim:}} Eof"},
      {"{{ 1+2 }}", "LeftDelim:{{ Space:  Error:bad number syntax: \"1+2\""},
      {"{{0x1F 1_000 1e3 .5 0b1 0o7 0x1p-2 2i}}",
       "LeftDelim:{{ Number:0x1F Space:  Number:1_000 Space:  Number:1e3 Space:  Number:.5 "
       "Space:  Number:0b1 Space:  Number:0o7 Space:  Number:0x1p-2 Space:  Number:2i "
       "RightDelim:}} Eof"},
      {"{{ (1 }}", "LeftDelim:{{ Space:  LeftParen:( Number:1 Space:  Error:unclosed left paren"},
      {"{{ ) }}", "LeftDelim:{{ Space:  Error:unexpected right paren"},
      {"{{ 'ab' }}", "LeftDelim:{{ Space:  CharConstant:'ab' Space:  RightDelim:}} Eof"},
      {"{{'\\''}}", "LeftDelim:{{ CharConstant:'\\'' RightDelim:}} Eof"},
      {"{{'a\n'}}", "LeftDelim:{{ Error:unterminated character constant"},
      {"{{\"a\\\"b\"}}", "LeftDelim:{{ String:\"a\\\"b\" RightDelim:}} Eof"},
      {"{{`a\nb`}}", "LeftDelim:{{ RawString:`a\nb` RightDelim:}} Eof"},
      {"{{`a", "LeftDelim:{{ Error:unterminated raw quoted string"},
      {"{{", "LeftDelim:{{ Error:unclosed action"},
      {"{{€}}", "LeftDelim:{{ Error:unrecognized character in action: U+20AC '€'"},
      {"{{$x := 1}}{{$x = 2}}",
       "LeftDelim:{{ Variable:$x Space:  Declare::= Space:  Number:1 RightDelim:}} LeftDelim:{{ "
       "Variable:$x Space:  Assign:= Space:  Number:2 RightDelim:}} Eof"},
      {"{{x :y}}", "LeftDelim:{{ Identifier:x Space:  Error:expected :="},
      {"{{if true}}{{else}}{{end}}",
       "LeftDelim:{{ If:if Space:  Bool:true RightDelim:}} LeftDelim:{{ Else:else RightDelim:}} "
       "LeftDelim:{{ End:end RightDelim:}} Eof"},
      {"{{range break continue nil with block define template}}",
       "LeftDelim:{{ Range:range Space:  Break:break Space:  Continue:continue Space:  Nil:nil "
       "Space:  With:with Space:  Block:block Space:  Define:define Space:  Template:template "
       "RightDelim:}} Eof"},
      {"{{ a | b , c }}",
       "LeftDelim:{{ Space:  Identifier:a Space:  Pipe:| Space:  Identifier:b Space:  Char:, "
       "Space:  Identifier:c Space:  RightDelim:}} Eof"},
      {"{{ éx_1 }}", "LeftDelim:{{ Space:  Identifier:éx_1 Space:  RightDelim:}} Eof"},
      {"{{x  -}} y", "LeftDelim:{{ Identifier:x Space:  RightDelim:}} Text:y Eof"},
      {"\xff{{\"\xfe\"}}", "Text:\xff LeftDelim:{{ String:\"\xfe\" RightDelim:}} Eof"},
  };
  for (const Case& c : cases) EXPECT_EQ(lex_all(c.text), c.items) << "text " << c.text;
}

TEST(Lexer, LinesCountEveryLineFeedOnce) {
  TemplateLexer lexer("t", "a\nb{{x}}\n{{/* 1\n2 */}}\n{{- `r\n` -}}\n\nz{{\n.y}}");
  struct Expected {
    TemplateItemKind kind;
    std::int64_t line;
  };
  // The comment's line feeds and those removed by the trim markers still count.
  const Expected expected[] = {
      {TemplateItemKind::kText, 1},       {TemplateItemKind::kLeftDelim, 2},
      {TemplateItemKind::kIdentifier, 2}, {TemplateItemKind::kRightDelim, 2},
      {TemplateItemKind::kText, 2},       {TemplateItemKind::kLeftDelim, 5},
      {TemplateItemKind::kRawString, 5},  {TemplateItemKind::kRightDelim, 6},
      {TemplateItemKind::kText, 8},       {TemplateItemKind::kLeftDelim, 8},
      {TemplateItemKind::kSpace, 8},      {TemplateItemKind::kField, 9},
      {TemplateItemKind::kRightDelim, 9}, {TemplateItemKind::kEof, 9},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    TemplateItem item = lexer.lex_template();
    EXPECT_EQ(item.kind, expected[i].kind) << "item " << i;
    EXPECT_EQ(item.line, expected[i].line) << "item " << i << " " << item.val;
  }
}

}  // namespace
}  // namespace quillbox::gotemplate
