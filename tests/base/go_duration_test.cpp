#include "base/go_duration.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quillbox {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(GoDuration, ParsesValues) {
  struct Case {
    std::string_view text;
    std::int64_t nanos;
  };
  const Case cases[] = {
      {"1h30m", 5400000000000},
      {"1.5h", 5400000000000},
      {".5s", 500000000},
      {"1.s", 1000000000},
      {"-1.5s", -1500000000},
      {"+2ms", 2000000},
      {"1us", 1000},
      {"1\u00b5s", 1000},  // micro sign
      {"1\u03bcs", 1000},  // Greek mu
      {"1ns", 1},
      {"0s", 0},
      {"1h1m1s1ms1us1ns", 3661001001001},
      {"2562047h47m16.854775807s", kMax},
      {"9223372036854775807ns", kMax},
      {"-9223372036854775808ns", kMin},
      {"-2562047h47m16.854775808s", kMin},
      // Fraction digits past what fits are part of the syntax but ignored.
      {"0.10000000000000000000000000009s", 100000000},
      {"1.0000000000000000000000001h", 3600000000000},
  };
  for (const Case& c : cases) {
    auto parsed = parse_go_duration(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.nanos) << c.text;
    EXPECT_EQ(parse_go_duration_nanos(c.text), c.nanos) << c.text;
  }
}

TEST(GoDuration, BareZeroOnlyWithTexts) {
  for (std::string_view zero : {"0", "+0", "-0"}) {
    EXPECT_EQ(parse_go_duration(zero).value_or(-1), 0) << zero;
    EXPECT_FALSE(parse_go_duration_nanos(zero).has_value()) << zero;
  }
}

TEST(GoDuration, ErrorTextsAreGos) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"", R"(time: invalid duration "")"},
      {"-", R"(time: invalid duration "-")"},
      {"00", R"(time: missing unit in duration "00")"},
      {"1", R"(time: missing unit in duration "1")"},
      {"1.2.3s", R"(time: missing unit in duration "1.2.3s")"},
      {".s", R"(time: invalid duration ".s")"},
      {"x1s", R"(time: invalid duration "x1s")"},
      {"1x", R"(time: unknown unit "x" in duration "1x")"},
      {"1msx", R"(time: unknown unit "msx" in duration "1msx")"},
      {"1s2", R"(time: missing unit in duration "1s2")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"2562048h", R"(time: invalid duration "2562048h")"},
      {"99999999999999999999s", R"(time: invalid duration "99999999999999999999s")"},
      {"1\u00e9", R"(time: unknown unit "\xc3\xa9" in duration "1\xc3\xa9")"},
      {"1\"s\\", R"(time: unknown unit "\"s\\" in duration "1\"s\\")"},
      // A malformed component decides the text even after an overflowing one.
      {"99999999999999999999h1x",
       R"(time: unknown unit "x" in duration "99999999999999999999h1x")"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_go_duration(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
    EXPECT_FALSE(parse_go_duration_nanos(c.text).has_value()) << c.text;
  }
}

TEST(GoDuration, FormatsLikeDurationString) {
  struct Case {
    GoDurationNanos nanos;
    std::string_view text;
  };
  const Case cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1500, "1.5\u00b5s"},
      {1500000, "1.5ms"},
      {999999999, "999.999999ms"},
      {1500000000, "1.5s"},
      {60000000000, "1m0s"},
      {3600000000000, "1h0m0s"},
      {28800000000000, "8h0m0s"},
      {90061001000000, "25h1m1.001s"},
      {-1500000000, "-1.5s"},
      {kMax, "2562047h47m16.854775807s"},
      {kMin, "-2562047h47m16.854775808s"},
      {static_cast<GoDurationNanos>(kMax) * 1000, "2562047788h0m54.775807s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_go_duration(c.nanos), c.text) << c.text;
  }
}

TEST(GoDuration, RoundTripsThroughText) {
  for (std::int64_t n :
       {kMax, kMin, std::int64_t{1}, std::int64_t{-61000000001}, std::int64_t{5400000000000}}) {
    EXPECT_EQ(parse_go_duration(format_go_duration(n)).value_or(0), n) << n;
  }
}

TEST(GoDuration, FractionText) {
  EXPECT_EQ(format_duration_fraction(0, 1000), "");
  EXPECT_EQ(format_duration_fraction(500, 1000), ".5");
  EXPECT_EQ(format_duration_fraction(1000, 1000000000), ".000001");
  EXPECT_EQ(format_duration_fraction(7, 1000), ".007");
}

TEST(GoDuration, TimeQuoteEscapesBytes) {
  EXPECT_EQ(go_time_quote("a\"b\\c\x7f"), "\"a\\\"b\\\\c\x7f\"");
  EXPECT_EQ(go_time_quote("\t\u00e9"), R"("\x09\xc3\xa9")");
}

}  // namespace
}  // namespace quillbox
