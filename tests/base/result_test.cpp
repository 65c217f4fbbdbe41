#include "base/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quillbox {
namespace {

Result<int, std::string> parse_digit(char c) {
  if (c < '0' || c > '9') return unexpected(std::string("not a digit: ") + c);
  return c - '0';
}

Result<int, std::string> sum_digits(const char* text) {
  int sum = 0;
  for (const char* p = text; *p; ++p) sum += TRY(parse_digit(*p));
  return sum;
}

Result<void, std::string> check_even(int n) {
  if (n % 2 != 0) return unexpected(std::string("odd"));
  return {};
}

Result<int, std::string> half_of_even(int n) {
  TRY(check_even(n));
  return n / 2;
}

struct Wrapped {
  std::string inner;
};

Result<int, Wrapped> digit_wrapped(char c) {
  return TRY_MAP(parse_digit(c), [](std::string e) { return Wrapped{"wrapped: " + e}; });
}

TEST(Result, TryPropagatesTheFirstErrorAndYieldsValues) {
  EXPECT_EQ(sum_digits("123").value(), 6);
  auto failed = sum_digits("12x4");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "not a digit: x");
}

TEST(Result, VoidResultsPropagate) {
  EXPECT_EQ(half_of_even(8).value(), 4);
  EXPECT_EQ(half_of_even(7).error(), "odd");
}

TEST(Result, TryMapConvertsTheError) {
  EXPECT_EQ(digit_wrapped('7').value(), 7);
  EXPECT_EQ(digit_wrapped('?').error().inner, "wrapped: not a digit: ?");
}

TEST(Result, HoldsMoveOnlyValues) {
  Result<std::unique_ptr<int>, std::string> r = std::make_unique<int>(5);
  ASSERT_TRUE(r);
  std::unique_ptr<int> p = std::move(r).value();
  EXPECT_EQ(*p, 5);
  EXPECT_EQ(std::move(r).value_or(nullptr), nullptr);
}

}  // namespace
}  // namespace quillbox
