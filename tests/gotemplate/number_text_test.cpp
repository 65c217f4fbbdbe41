#include "gotemplate/number_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillbox::gotemplate {
namespace {

TEST(NumberText, ParseGoUint) {
  struct Case {
    std::string text;
    std::uint64_t value;
  };
  const Case good[] = {{"0x_1F", 31},
                       {"010", 8},
                       {"0b101", 5},
                       {"0o17", 15},
                       {"0", 0},
                       {"1_000", 1000},
                       {"18446744073709551615", ~0ull}};
  for (const Case& c : good) {
    auto value = parse_go_uint(c.text);
    ASSERT_TRUE(value.has_value()) << c.text;
    EXPECT_EQ(*value, c.value) << c.text;
  }
  struct Bad {
    std::string text;
    NumberError error;
  };
  const Bad bad[] = {{"1__0", NumberError::kSyntax}, {"_1", NumberError::kSyntax},
                     {"0x", NumberError::kSyntax},   {"08", NumberError::kSyntax},
                     {"-1", NumberError::kSyntax},   {"", NumberError::kSyntax},
                     {"1_", NumberError::kSyntax},   {"18446744073709551616", NumberError::kRange}};
  for (const Bad& c : bad) {
    auto value = parse_go_uint(c.text);
    ASSERT_FALSE(value.has_value()) << c.text;
    EXPECT_EQ(value.error(), c.error) << c.text;
  }
  EXPECT_EQ(*parse_go_int("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_go_int("9223372036854775808").error(), NumberError::kRange);
  EXPECT_EQ(*parse_go_int("+0x10"), 16);
}

TEST(NumberText, ParseFloatTextErrors) {
  EXPECT_EQ(parse_float_text("1e400").error(),
            "strconv.ParseFloat: parsing \"1e400\": value out of range");
  EXPECT_EQ(parse_float_text("1x2").error(), "strconv.ParseFloat: parsing \"1x2\": invalid syntax");
  EXPECT_EQ(*parse_float_text("-2.5"), -2.5);
}

TEST(NumberText, ScanTemplateNumber) {
  struct Case {
    std::string text;
    std::size_t length;
  };
  const Case cases[] = {{"1+2i", 1}, {"1e+2+3i", 4}, {"0x1p-2+1i", 6}, {"-1.5e3i", 6},
                        {"nan", 3},  {"+Inf", 4},    {"i", 1},         {"1_0.5", 5}};
  for (const Case& c : cases) EXPECT_EQ(scan_template_number(c.text), c.length) << c.text;
}

TEST(NumberText, Unquote) {
  struct Case {
    std::string quoted;
    std::string text;
  };
  const Case good[] = {
      {"`a\rb`", "ab"}, {"\"\\x41\"", "A"}, {"\"\\u00e9\"", "é"},   {"\"\\101\"", "A"},
      {"'\\''", "'"},   {"\"\\\"\"", "\""}, {"\"\xff\"", "\uFFFD"}, {"\"\\t\xff\"", "\t\uFFFD"},
      {"'é'", "é"},     {"`\\n`", "\\n"},
  };
  for (const Case& c : good) {
    auto text = unquote_go_string(c.quoted);
    ASSERT_TRUE(text.has_value()) << c.quoted;
    EXPECT_EQ(*text, c.text) << c.quoted;
  }
  const std::string bad[] = {"'ab'",   "\"a\" ",   "\"a",       "a",           "\"\\q\"", "\"\\'\"",
                             "'\\\"'", "\"a\nb\"", "\"\\400\"", "\"\\ud800\"", "'\xff'"};
  for (const std::string& quoted : bad)
    EXPECT_FALSE(unquote_go_string(quoted).has_value()) << quoted;
}

TEST(NumberText, RunesAndCharacterClasses) {
  struct Decode {
    std::string bytes;
    char32_t cp;
    std::size_t width;
  };
  const Decode decodes[] = {{"\xC0\x80", 0xFFFD, 1},
                            {"\xED\xA0\x80", 0xFFFD, 1},
                            {"\xF4\x90\x80\x80", 0xFFFD, 1},
                            {"", 0xFFFD, 0},
                            {"é", 0xE9, 2},
                            {"\xEF\xBF\xBD", 0xFFFD, 3}};
  for (const Decode& d : decodes) {
    DecodedRune r = decode_utf8_rune(d.bytes);
    EXPECT_EQ(r.code_point, d.cp);
    EXPECT_EQ(r.width, d.width);
  }
  std::string out;
  append_utf8_rune(out, 0xD800);
  append_utf8_rune(out, 0x110000);
  EXPECT_EQ(out, "\uFFFD\uFFFD");
  for (char32_t yes : {U'_', U'é', U'\u0663', U'a', U'Z', U'7'}) {
    EXPECT_TRUE(is_alphanumeric_rune(yes)) << static_cast<std::uint32_t>(yes);
  }
  for (char32_t no : {U'-', U'\u00b2', U' ', U'.', U'\u20ac'}) {
    EXPECT_FALSE(is_alphanumeric_rune(no)) << static_cast<std::uint32_t>(no);
  }
  EXPECT_EQ(to_upper_rune(U'ß'), U'ß');
  EXPECT_EQ(to_lower_rune(U'İ'), U'i');
  EXPECT_EQ(to_upper_rune(U'\u01c5'), U'\u01c4');
}

}  // namespace
}  // namespace quillbox::gotemplate
