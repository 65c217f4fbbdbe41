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

TEST(GoStrconv, Atoi) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::string_view text;
    std::int64_t value;
    std::string_view error;
  };
  const std::string twenty(20, '9');
  const std::string letter_late = "123x" + std::string(20, '9');
  const std::string twenty_letter = twenty + "x";
  const Case cases[] = {
      {"+8", 8, ""},
      {"-0", 0, ""},
      {"-5", -5, ""},
      {"9223372036854775807", kMax, ""},
      {"-9223372036854775808", kMin, ""},
      {"9223372036854775808", 0, "value out of range"},
      {"-9223372036854775809", 0, "value out of range"},
      {twenty, 0, "value out of range"},
      {twenty_letter, 0, "value out of range"},
      {letter_late, 0, "invalid syntax"},
      {"", 0, "invalid syntax"},
      {"+", 0, "invalid syntax"},
      {"8x", 0, "invalid syntax"},
      {" 8", 0, "invalid syntax"},
      {"0x10", 0, "invalid syntax"},
      {"1_000", 0, "invalid syntax"},
      {"\xff", 0, "invalid syntax"},
      // Past int64 but within uint64 when the bad character comes: Go's syntax error.
      {"9223372036854775808x", 0, "invalid syntax"},
  };
  for (const Case& c : cases) {
    auto value = parse_go_atoi(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(value.has_value()) << c.text;
      EXPECT_EQ(*value, c.value) << c.text;
    } else {
      ASSERT_FALSE(value.has_value()) << c.text;
      EXPECT_EQ(go_int_error_text(value.error()), c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace quillbox
