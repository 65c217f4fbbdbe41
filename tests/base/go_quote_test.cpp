#include "base/go_quote.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.hpp"

namespace quillbox {
namespace {

std::string utf8(char32_t cp) {
  std::string s;
  append_utf8(s, cp);
  return s;
}

TEST(GoQuote, QuotesLikeStrconvQuote) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"it's", R"("it's")"},
      {std::string(1, '\0'), R"("\x00")"},
      {"\x1b", R"("\x1b")"},
      {"\x7f", R"("\x7f")"},
      {"\t\n\r", R"("\t\n\r")"},
      {"\a\b\v\f", R"("\a\b\v\f")"},
      {utf8(0x85), R"("\u0085")"},
      {utf8(0xA0), R"("\u00a0")"},
      {utf8(0xAD), R"("\u00ad")"},
      {utf8(0x2028), R"("\u2028")"},
      {utf8(0xFEFF), R"("\ufeff")"},
      {utf8(0xE000), R"("\ue000")"},
      {utf8(0x3000), R"("\u3000")"},
      {"\u00e9\u20ac\ufffd\U0001F600", "\"\u00e9\u20ac\ufffd\U0001F600\""},
      {utf8(0xE0001), R"("\U000e0001")"},
      {utf8(0x10FFFF), R"("\U0010ffff")"},
      // Assigned only after Unicode 15.0.0, so not printable for Go 1.21.
      {utf8(0x2FFC), R"("\u2ffc")"},
      {utf8(0x2EBF0), R"("\U0002ebf0")"},
      {utf8(0x1F1E6) + utf8(0xE0100), "\"" + utf8(0x1F1E6) + utf8(0xE0100) + "\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quote_go_string(c.input), c.expected) << "input " << c.expected;
  }
}

TEST(GoQuote, PrintableRunes) {
  struct Case {
    char32_t cp;
    bool printable;
  };
  const Case cases[] = {{0x20, true},     {0x7E, true},      {0x1F, false},   {0x7F, false},
                        {0xA0, false},    {0x110000, false}, {0xD800, false}, {0xE01EF, true},
                        {0xE01F0, false}, {0x10190, true},   {0x1680, false}, {0x2029, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(is_printable_rune(c.cp), c.printable)
        << std::hex << "U+" << static_cast<std::uint32_t>(c.cp);
  }
}

// Go's unicode.IsPrint under Unicode 15.0.0 is 711 ranges covering 148998 code points. Counting
// them over the whole code space catches a utf8proc whose tables moved to another version.
TEST(GoQuote, PrintableSetIsUnicode15) {
  EXPECT_EQ(unicode_tables_version(), "15.0.0");
  int ranges = 0;
  long count = 0;
  char32_t first = 0, range_356 = 0, last_low = 0;
  bool in_range = false;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    bool p = is_printable_rune(cp);
    if (p && !in_range) {
      ++ranges;
      if (ranges == 1) first = cp;
      if (ranges == 356) range_356 = cp;
      last_low = cp;
    }
    in_range = p;
    count += p;
  }
  EXPECT_EQ(ranges, 711);
  EXPECT_EQ(count, 148998);
  EXPECT_EQ(static_cast<std::uint32_t>(first), 0x20u);
  EXPECT_EQ(static_cast<std::uint32_t>(range_356), 0x10190u);
  EXPECT_EQ(static_cast<std::uint32_t>(last_low), 0xE0100u);
}

TEST(GoQuote, DebugQuotedForm) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {std::string("a\"\\\t\r\n\0b", 8), R"("a\"\\\t\r\n\0b")"},
      {"\x01\x7f", R"("\u{1}\u{7f}")"},
      {utf8(0x200B) + utf8(0xE9), "\"\\u{200b}\u00e9\""},
      {"e" + utf8(0x301), R"("e\u{301}")"},  // a combining mark extends the grapheme
      {"\xff", R"("\u{fffd}")"},
      {utf8(0x1F44D) + utf8(0x1F3FD), "\"" + utf8(0x1F44D) + utf8(0x1F3FD) + "\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_debug_string(c.input), c.expected) << c.expected;
}

TEST(Utf8, RejectsMalformedSequences) {
  struct Case {
    std::string bytes;
    std::size_t valid_prefix;
  };
  const Case cases[] = {{"abc", 3},
                        {"a\xc3\xa9", 3},
                        {"\xc0\x80", 0},
                        {"\xed\xa0\x80", 0},
                        {"\xf4\x90\x80\x80", 0},
                        {"ab\xe2\x82", 2},
                        {"\xf0\x9f\x98\x80", 4},
                        // Long ASCII runs are checked several bytes at a time: a bad byte is
                        // found at any place in or after such a run.
                        {"01234567\xff", 8},
                        {"0123456\xff" "89abcdef", 7},
                        {"0123456789abcdef\xc3\xa9xyz", 21},
                        {"0123456789abcde\xe2\x82", 15},
                        {"0123456789\xc3\xa9" "abcdefgh\xc0\x80", 20}};
  for (const Case& c : cases) {
    EXPECT_EQ(valid_utf8_prefix(c.bytes), c.valid_prefix) << testing::PrintToString(c.bytes);
  }
}

TEST(Utf8, LossyReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  const std::string r = utf8(0xFFFD);
  const Case cases[] = {
      {"a\xc3\xa9"
       "b",
       "a\xc3\xa9"
       "b"},
      {"a\xff"
       "b",
       "a" + r + "b"},
      {"\xe2\x82", r},  // a truncated sequence is one subpart
      {"\xe2\x82x", r + "x"},
      {"\xf0\x9f\x98", r},
      {"\xed\xa0\x80", r + r + r},  // a surrogate's second byte is outside ED's range
      {"\xc0\x80", r + r},          // overlong leads are never valid
      {"\xf4\x90\x80\x80", r + r + r + r},
      {"\x80\x80", r + r},
      // Valid runs longer than a word on either side of invalid bytes.
      {"0123456789abcdef\xff"
       "0123456789\xc3\xa9xyz\xe2\x82",
       "0123456789abcdef" + r + "0123456789\xc3\xa9xyz" + r},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.expected) << testing::PrintToString(c.bytes);
  }
}

TEST(GoQuote, AsciiOnlyAndRunes) {
  EXPECT_EQ(quote_go_string("a\tb\u00e9\u2028\xff"), "\"a\\tb\u00e9\\u2028\\xff\"");
  EXPECT_EQ(quote_go_string("a\tb\u00e9\u2028\xff", true), "\"a\\tb\\u00e9\\u2028\\xff\"");
  EXPECT_EQ(quote_go_rune(U'\''), "'\\''");
  EXPECT_EQ(quote_go_rune(U'"'), "'\"'");
  EXPECT_EQ(quote_go_rune(0xD800), "'\uFFFD'");
  EXPECT_EQ(quote_go_rune(U'\U0001F600', true), "'\\U0001f600'");
  EXPECT_EQ(quote_go_rune(0x7F), "'\\x7f'");
}

}  // namespace
}  // namespace quillbox
