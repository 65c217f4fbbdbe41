#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/go_number.hpp"

namespace quillbox::json {
namespace {

TEST(GoFloat, FormatsLikeStrconvFormatFloat) {
  struct Case {
    double value;
    char format;
    int precision;
    std::string expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {1e21, 'g', -1, "1e+21"},
      {123456789.0, 'g', -1, "1.23456789e+08"},
      {100000.0, 'g', -1, "100000"},
      {1000000.0, 'g', -1, "1e+06"},
      {0.0001, 'g', -1, "0.0001"},
      {0.00001, 'g', -1, "1e-05"},
      {0.0, 'g', -1, "0"},
      {-0.0, 'g', -1, "-0"},
      {0.1, 'f', 20, "0.10000000000000000555"},
      {2.5, 'f', 0, "2"},
      {3.5, 'f', 0, "4"},
      {-0.001, 'f', 1, "-0.0"},
      {1e21, 'f', -1, "1000000000000000000000"},
      {1.0, 'e', 3, "1.000e+00"},
      {1e100, 'e', -1, "1e+100"},
      {0.0, 'e', 2, "0.00e+00"},
      {1234.5678, 'E', 2, "1.23E+03"},
      {3.14159, 'g', 3, "3.14"},
      {100.0, 'g', 3, "100"},
      {1e-5, 'G', 2, "1E-05"},
      {0.0, 'g', 3, "0"},
      {123456.0, 'g', 3, "1.23e+05"},
      {1.0, 'x', -1, "0x1p+00"},
      {3.0, 'x', 1, "0x1.8p+01"},
      {3.0, 'X', -1, "0X1.8P+01"},
      {0.0, 'x', -1, "0x0p+00"},
      {1.0, 'x', 0, "0x1p+00"},
      {1.9375, 'x', 1, "0x1.fp+00"},
      {1.96875, 'x', 1, "0x1.0p+01"},
      {1.9999, 'x', 0, "0x1p+01"},
      {5e-324, 'x', -1, "0x1p-1074"},
      {1.0, 'b', -1, "4503599627370496p-52"},
      {0.0, 'b', -1, "0p-1074"},
      {-2.0, 'b', -1, "-4503599627370496p-51"},
      {std::nan(""), 'g', -1, "NaN"},
      {inf, 'e', 3, "+Inf"},
      {-inf, 'f', -1, "-Inf"},
      {1.0, 'z', -1, "%z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_go_float(c.value, c.format, c.precision), c.expected)
        << c.expected << " (" << c.format << ", " << c.precision << ")";
  }
  // Digits past the exact binary expansion are zeros, however many are asked for.
  std::string wide = format_go_float(0.5, 'f', 1000);
  EXPECT_EQ(wide.size(), 1002u);
  EXPECT_EQ(wide.substr(0, 4), "0.50");
  EXPECT_EQ(wide.find_first_not_of('0', 3), std::string::npos);
}

TEST(GoFloat, ParsesLikeStrconvParseFloat) {
  struct Case {
    std::string text;
    double value;
  };
  const Case good[] = {
      {"1_000.5", 1000.5},     {"0x1.8p1", 3},   {"1e-400", 0},      {"-0", -0.0},
      {"+1.5", 1.5},           {".5", 0.5},      {"5.", 5},          {"0x_1p4", 16},
      {"1e0000000000001", 10}, {"0X1P-2", 0.25}, {"4e-324", 5e-324}, {"08", 8},
  };
  for (const Case& c : good) {
    auto value = parse_go_float(c.text);
    ASSERT_TRUE(value.has_value()) << c.text;
    EXPECT_EQ(*value, c.value) << c.text;
    EXPECT_EQ(std::signbit(*value), std::signbit(c.value)) << c.text;
  }
  struct Bad {
    std::string text;
    GoParseFloatError error;
  };
  const Bad bad[] = {
      {"0x1.8", GoParseFloatError::kSyntax}, {"1e400", GoParseFloatError::kRange},
      {"inf", GoParseFloatError::kSyntax},   {"NaN", GoParseFloatError::kSyntax},
      {"", GoParseFloatError::kSyntax},      {"1__0", GoParseFloatError::kSyntax},
      {"_1", GoParseFloatError::kSyntax},    {"1_", GoParseFloatError::kSyntax},
      {"1x2", GoParseFloatError::kSyntax},   {"1e", GoParseFloatError::kSyntax},
      {"1e+_1", GoParseFloatError::kSyntax}, {"1.2.3", GoParseFloatError::kSyntax},
      {".", GoParseFloatError::kSyntax},     {"0x1p99999", GoParseFloatError::kRange},
  };
  for (const Bad& c : bad) {
    auto value = parse_go_float(c.text);
    ASSERT_FALSE(value.has_value()) << c.text;
    EXPECT_EQ(value.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace quillbox::json
