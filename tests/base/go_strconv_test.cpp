#include "base/go_strconv.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quillbox {
namespace {

TEST(GoStrconv, ParseBoolTakesGosTwelveWords) {
  for (std::string_view word : {"1", "t", "T", "TRUE", "true", "True"}) {
    EXPECT_EQ(parse_go_bool(word).value_or(false), true) << word;
  }
  for (std::string_view word : {"0", "f", "F", "FALSE", "false", "False"}) {
    EXPECT_EQ(parse_go_bool(word).value_or(true), false) << word;
  }
  struct Case {
    std::string_view word;
    std::string_view error;
  };
  const Case refused[] = {
      {"tRuE", R"(strconv.ParseBool: parsing "tRuE": invalid syntax)"},
      {"yes", R"(strconv.ParseBool: parsing "yes": invalid syntax)"},
      {"", R"(strconv.ParseBool: parsing "": invalid syntax)"},
      {" true", R"(strconv.ParseBool: parsing " true": invalid syntax)"},
      {"on\n", R"(strconv.ParseBool: parsing "on\n": invalid syntax)"},
  };
  for (const Case& c : refused) {
    auto parsed = parse_go_bool(c.word);
    ASSERT_FALSE(parsed.has_value()) << c.word;
    EXPECT_EQ(parsed.error(), c.error) << c.word;
  }
}

TEST(GoStrconv, ParseIntReadsBasePrefixesAndUnderscores) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::string_view text;
    std::int64_t value;
  };
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+7", 7},
      {"42", 42},
      {"0x1F", 31},
      {"0X1f", 31},
      {"010", 8},
      {"040", 32},
      {"0o17", 15},
      {"0b101", 5},
      {"-5", -5},
      {"1_000", 1000},
      {"0x_1F", 31},
      {"0_7", 7},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"-0x8000000000000000", kMin},
  };
  for (const Case& c : cases) {
    auto parsed = parse_go_int(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(*parsed, c.value) << c.text;
  }
}

TEST(GoStrconv, ParseIntRefusesAsGoDoes) {
  struct Case {
    std::string_view text;
    GoIntError error;
  };
  const Case cases[] = {
      {"", GoIntError::kSyntax},
      {"-", GoIntError::kSyntax},
      {"+", GoIntError::kSyntax},
      {"12a", GoIntError::kSyntax},
      {"1e3", GoIntError::kSyntax},
      {"0x", GoIntError::kSyntax},
      {"08", GoIntError::kSyntax},
      {"0b102", GoIntError::kSyntax},
      {" 1", GoIntError::kSyntax},
      {"--1", GoIntError::kSyntax},
      {"_1", GoIntError::kSyntax},
      {"1_", GoIntError::kSyntax},
      {"1__0", GoIntError::kSyntax},
      {"9223372036854775808", GoIntError::kRange},
      {"-9223372036854775809", GoIntError::kRange},
      {"0x10000000000000000", GoIntError::kRange},
      // Go stops at the overflow before it sees the bad character.
      {"99999999999999999999x", GoIntError::kRange},
  };
  for (const Case& c : cases) {
    auto parsed = parse_go_int(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
  EXPECT_EQ(go_int_error_text(GoIntError::kSyntax), "invalid syntax");
  EXPECT_EQ(go_int_error_text(GoIntError::kRange), "value out of range");
}

}  // namespace
}  // namespace quillbox
