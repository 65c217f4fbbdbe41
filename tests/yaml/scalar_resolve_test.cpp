#include "yaml/scalar_resolve.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace quillbox::yaml {
namespace {

using Kind = ResolvedScalar::Kind;

std::string describe(const ResolvedScalar& r) {
  switch (r.kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return r.boolean ? "bool true" : "bool false";
    case Kind::Int:
      return "int " + std::to_string(r.int_value);
    case Kind::Uint:
      return "uint " + std::to_string(r.uint_value);
    case Kind::Float: {
      if (std::isnan(r.float_value)) return "float nan";
      if (std::isinf(r.float_value)) return r.float_value > 0 ? "float +inf" : "float -inf";
      char buffer[64];
      auto end = std::to_chars(buffer, buffer + sizeof buffer, r.float_value).ptr;
      return "float " + std::string(buffer, end);
    }
    case Kind::Timestamp:
      return "timestamp";
    case Kind::String:
      break;
  }
  return "string";
}

TEST(ResolveGoYamlScalar, FollowsTheEarlierToolsTable) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"", "null"},
      {"~", "null"},
      {"Null", "null"},
      {"nULL", "string"},
      {"TRUE", "bool true"},
      {"False", "bool false"},
      {"tRue", "string"},
      {"yes", "string"},
      {"on", "string"},
      {"n", "string"},
      {".nan", "float nan"},
      {"+.Inf", "float +inf"},
      {"-.INF", "float -inf"},
      {"0x1F", "int 31"},
      {"0o17", "int 15"},
      {"017", "int 15"},
      {"0O17", "int 15"},
      {"0b101", "int 5"},
      {"0b-101", "int -5"},
      {"-0x10", "int -16"},
      {"1_000", "int 1000"},
      {"09", "float 9"},
      {"0b", "string"},
      {"-9223372036854775808", "int -9223372036854775808"},
      {"9223372036854775808", "uint 9223372036854775808"},
      {"18446744073709551615", "uint 18446744073709551615"},
      {"+9223372036854775808", "float 9223372036854775808"},
      {"-9223372036854775809", "float -9223372036854775808"},
      {"18446744073709551616", "float 18446744073709551616"},
      {"1.5", "float 1.5"},
      {".5", "float 0.5"},
      {"1.", "float 1"},
      {"1e3", "float 1000"},
      {"-1.5E-3", "float -0.0015"},
      {"1e400", "string"},
      {"1e-400", "float 0"},
      {".5.5", "string"},
      {"1.2.3", "string"},
      {"1__0.5", "float 10.5"},
      {".5_5", "float 0.55"},
      {"._5", "string"},
      {"_1.5", "string"},
      {"+", "string"},
      {"-", "string"},
      {"<<", "string"},
      {"2024-01-02", "timestamp"},
      {"2024-1-2", "timestamp"},
      {"2024-01-02T03:04:05Z", "timestamp"},
      {"2024-01-02t03:04:05.123+02:00", "timestamp"},
      {"2024-01-02 03:04:05", "timestamp"},
      {"2024-02-29", "timestamp"},
      {"2024-01-02T03:04:05", "string"},
      {"2024-02-30", "string"},
      {"2023-02-29", "string"},
      {"2024-01-02 03:04:05Z", "string"},
      {"2024-01-02T03:04:05.1234567890Z", "string"},
      {"12:30", "string"},
      {"1h30m", "string"},
      {"-", "string"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(resolve_go_yaml_scalar(c.text)), c.expected) << "text: " << c.text;
  }
}

TEST(ResolveGoYamlScalar, TagsNameTheKind) {
  EXPECT_EQ(resolve_go_yaml_scalar("").tag(), "!!null");
  EXPECT_EQ(resolve_go_yaml_scalar("true").tag(), "!!bool");
  EXPECT_EQ(resolve_go_yaml_scalar("9223372036854775808").tag(), "!!int");
  EXPECT_EQ(resolve_go_yaml_scalar("1.5").tag(), "!!float");
  EXPECT_EQ(resolve_go_yaml_scalar("2024-01-02").tag(), "!!timestamp");
  EXPECT_EQ(resolve_go_yaml_scalar("yes").tag(), "!!str");
}

TEST(ParsePrefixedInt, SignsAndLimits) {
  EXPECT_EQ(
      parse_prefixed_int("-1000000000000000000000000000000000000000000000000000000000000000", 2)
          ->int_value,
      std::numeric_limits<std::int64_t>::min());
  EXPECT_FALSE(
      parse_prefixed_int("+1111111111111111111111111111111111111111111111111111111111111111", 2));
  EXPECT_EQ(
      parse_prefixed_int("1111111111111111111111111111111111111111111111111111111111111111", 2)
          ->kind,
      Kind::Uint);
  EXPECT_FALSE(parse_prefixed_int("", 8));
  EXPECT_FALSE(parse_prefixed_int("-", 8));
  EXPECT_FALSE(parse_radix_u64("18446744073709551616", 10));
  EXPECT_EQ(parse_radix_u64("zz", 36), 35u * 36 + 35);
}

}  // namespace
}  // namespace quillbox::yaml
