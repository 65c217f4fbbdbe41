#include "json/go_syntax_errors.hpp"

#include <gtest/gtest.h>

namespace quillbox::json {
namespace {

TEST(GoSyntaxErrors, ValidTextsAnswerWhereTheValueEnds) {
  struct Case {
    std::string text;
    std::size_t end;
  };
  const Case cases[] = {
      {"1", 1},
      {" 12 \n", 3},
      {R"( {"a":[1,-0.5e+3,true,null,"\u00e9\ud800"]} )", 43},
      {"\"\xff\"", 3},
      {std::string(10000, '[') + std::string(10000, ']'), 20000},
      {"{}\t\r\n ", 2},
  };
  for (const Case& c : cases) {
    auto end = go_json_check_valid(c.text);
    ASSERT_TRUE(end.has_value()) << c.text.substr(0, 60) << ": " << end.error();
    EXPECT_EQ(*end, c.end) << c.text.substr(0, 60);
  }
}

TEST(GoSyntaxErrors, FailuresReadAsGosScanner) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {" \t ", "unexpected end of JSON input"},
      {"1 2", "invalid character '2' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"[01]", "invalid character '1' after array element"},
      {R"({"a":-01})", "invalid character '1' after object key:value pair"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"[,1]", "invalid character ',' looking for beginning of value"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[1}", "invalid character '}' after array element"},
      {"\"a\tb\"", "invalid character '\\t' in string literal"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"\"\\u1\"", "invalid character '\"' in \\u hexadecimal character escape"},
      {"\"\\\\u1", "unexpected end of JSON input"},
      {"\"\\u12", "unexpected end of JSON input"},
      {"\"abc", "unexpected end of JSON input"},
      {std::string("\0", 1), "invalid character '\\x00' looking for beginning of value"},
      {"\x80", "invalid character '\\u0080' looking for beginning of value"},
      {"\xe9", "invalid character '\xc3\xa9' looking for beginning of value"},
      {"'", "invalid character '\\'' looking for beginning of value"},
      {"trx", "invalid character 'x' in literal true (expecting 'u')"},
      {"nul\n", "invalid character '\\n' in literal null (expecting 'l')"},
      {"tr", "unexpected end of JSON input"},
      {"-", "unexpected end of JSON input"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"--1", "invalid character '-' in numeric literal"},
      {"1.", "unexpected end of JSON input"},
      {"1.e", "invalid character 'e' after decimal point in numeric literal"},
      {"1e", "unexpected end of JSON input"},
      {"1e+", "unexpected end of JSON input"},
      {"1e+-", "invalid character '-' in exponent of numeric literal"},
      {"[1ex]", "invalid character 'x' in exponent of numeric literal"},
      {"[1", "unexpected end of JSON input"},
      {R"({"a":)", "unexpected end of JSON input"},
      {R"({"a")", "unexpected end of JSON input"},
      {std::string(10001, '['), "invalid character '[' exceeded max depth"},
      {"{}\n{}", "invalid character '{' after top-level value"},
  };
  for (const Case& c : cases) {
    auto end = go_json_check_valid(c.text);
    ASSERT_FALSE(end.has_value()) << c.text.substr(0, 40);
    EXPECT_EQ(end.error(), c.error) << c.text.substr(0, 40);
  }
}

TEST(GoSyntaxErrors, BytesAreQuotedAsGoQuotesThem) {
  struct Case {
    unsigned char byte;
    std::string quoted;
  };
  const Case cases[] = {
      {0x07, "'\\a'"},     {0x0b, "'\\v'"},      {'"', "'\"'"},     {'\'', "'\\''"},
      {'\\', "'\\\\'"},    {0x1f, "'\\x1f'"},    {0x7f, "'\\x7f'"}, {0xa0, "'\\u00a0'"},
      {0xad, "'\\u00ad'"}, {0xa1, "'\xc2\xa1'"}, {'a', "'a'"},      {' ', "' '"},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_go_json_byte(c.byte), c.quoted) << int(c.byte);
}

TEST(GoSyntaxErrors, FirstValueAsGosDecoderReadsIt) {
  struct Case {
    std::string text;
    std::size_t end;  // 0 with an error
    std::string error;
  };
  const Case cases[] = {
      {R"({"a":1} trailing garbage)", 7, ""},
      {"[1,2][", 5, ""},
      {" 12x", 3, ""},
      {"01", 1, ""},
      {"-0 1", 2, ""},
      {"truex", 4, ""},
      {"\"a\"b", 3, ""},
      {"", 0, "EOF"},
      {" \r\n\t", 0, "EOF"},
      {R"({"items":[{)", 0, "unexpected EOF"},
      {"-", 0, "unexpected EOF"},
      {"\xEF\xBB\xBF{}", 0, "invalid character '\xc3\xaf' looking for beginning of value"},
      {"[1,]x", 0, "invalid character ']' looking for beginning of value"},
  };
  for (const Case& c : cases) {
    auto end = go_json_first_value_end(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(end.has_value()) << c.text << ": " << end.error();
      EXPECT_EQ(*end, c.end) << c.text;
    } else {
      ASSERT_FALSE(end.has_value()) << c.text;
      EXPECT_EQ(end.error(), c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace quillbox::json
