#include "core/config_validate.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillbox::core {
namespace {

TEST(CheckDecimalAmount, AcceptsOrNamesTheFirstBrokenRule) {
  struct Case {
    std::string amount;
    std::string_view reason;  // "-" for an accepted amount
  };
  const Case cases[] = {
      {"12.50", "-"},
      {"-3", "-"},
      {"007", "-"},
      {"1.", "-"},
      {".5", "-"},
      {std::string(30, '9'), "-"},
      {"1,000", ""},
      {"+5", ""},
      {" 5", ""},
      {"1e3", ""},
      {"\u0665", ""},  // a digit of another script
      {std::string(31, '9'), ""},
      {"1.2.3", " (multiple decimal points)"},
      {"5-", " (minus sign must be leading)"},
      {"--1", " (minus sign must be leading)"},
      {"1.2-.3", " (minus sign must be leading)"},  // the first broken rule wins
      {"-", " (no digits)"},
      {".", " (no digits)"},
      {"-.", " (no digits)"},
  };
  for (const Case& c : cases) {
    auto message = check_decimal_amount("paymentPolicies.p.max_amount.per_day", c.amount);
    if (c.reason == "-") {
      EXPECT_EQ(message, std::nullopt) << c.amount;
      continue;
    }
    ASSERT_TRUE(message.has_value()) << c.amount;
    EXPECT_EQ(*message, "paymentPolicies.p.max_amount.per_day: \"" + c.amount +
                            "\" is not a valid decimal amount" + std::string(c.reason))
        << c.amount;
  }
}

TEST(CheckDecimalAmount, QuotesTheAmountAsGoDoes) {
  EXPECT_EQ(check_decimal_amount("l", "5\t\u00e9"),
            "l: \"5\\t\u00e9\" is not a valid decimal amount");
}

TEST(GlobPattern, ClassesAndEscapes) {
  struct Case {
    std::string_view pattern;
    bool valid;
  };
  const Case cases[] = {
      {"a/*", true},   {"", true},        {"[!a]", true}, {"[^a]", true}, {"[]]", true},
      {"x]", true},    {"[\\]]", true},   {"?*", true},   {"a\\*", true}, {"[a-z]/x", true},
      {"b/[x", false}, {"c\\", false},    {"[", false},   {"[!", false},  {"[\\", false},
      {"[\\]", false}, {"[a]/[b", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_glob_pattern(c.pattern), c.valid) << c.pattern;
  }
}

}  // namespace
}  // namespace quillbox::core
