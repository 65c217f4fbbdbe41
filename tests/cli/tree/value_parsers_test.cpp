#include "cli/tree/value_parsers.hpp"

#include <gtest/gtest.h>

namespace quillbox::cli::tree {
namespace {

TEST(ValueParsers, RefusalsCarryGosTexts) {
  struct Case {
    ArgSpec arg;
    std::string word;
    std::string cause;
  };
  ArgSpec go_bool = flag("json");
  ArgSpec short_bool = go_bool;
  short_bool.kind = ValueKind::kGoBoolShort;
  ArgSpec go_int = opt("port", ValueKind::kGoInt);
  const Case cases[] = {
      {go_bool, "tRuE", R"(strconv.ParseBool: parsing "tRuE": invalid syntax)"},
      {go_bool, "", R"(strconv.ParseBool: parsing "": invalid syntax)"},
      {go_bool, "\x7f", R"(strconv.ParseBool: parsing "\x7f": invalid syntax)"},
      {short_bool, "on", R"(invalid boolean value "on")"},
      // The short message quotes in the debug form: \u{...} for what is not printable.
      {short_bool, "o\x7f", R"(invalid boolean value "o\u{7f}")"},
      {go_int, "12a", R"(strconv.ParseInt: parsing "12a": invalid syntax)"},
      {go_int, "", R"(strconv.ParseInt: parsing "": invalid syntax)"},
      {go_int, "1\t", R"(strconv.ParseInt: parsing "1\t": invalid syntax)"},
      {go_int, "9223372036854775808",
       R"(strconv.ParseInt: parsing "9223372036854775808": value out of range)"},
  };
  for (const Case& c : cases) {
    auto value = parse_value(c.arg, c.word);
    ASSERT_FALSE(value.has_value()) << c.word;
    EXPECT_EQ(value.error().kind, ValueErrorKind::kInvalid) << c.word;
    EXPECT_EQ(value.error().cause, c.cause) << c.word;
  }
}

TEST(ValueParsers, KindsDecideWhatBytesPass) {
  const std::string not_utf8 = "x\xff";
  struct Case {
    ValueKind kind;
    std::string word;
    std::optional<ValueErrorKind> error;
  };
  const Case cases[] = {
      {ValueKind::kText, not_utf8, ValueErrorKind::kInvalidUtf8},
      {ValueKind::kText, "", std::nullopt},
      {ValueKind::kUtf8Path, "", std::nullopt},
      {ValueKind::kUtf8Path, not_utf8, ValueErrorKind::kInvalidUtf8},
      {ValueKind::kPath, not_utf8, std::nullopt},
      {ValueKind::kPath, "", ValueErrorKind::kEmpty},
      {ValueKind::kRaw, not_utf8, std::nullopt},
      {ValueKind::kRaw, "", std::nullopt},
      {ValueKind::kGoBool, "t\xff", ValueErrorKind::kInvalidUtf8},
      {ValueKind::kGoInt, "1\xff", ValueErrorKind::kInvalidUtf8},
  };
  for (const Case& c : cases) {
    auto value = parse_value(opt("x", c.kind), c.word);
    if (c.error) {
      ASSERT_FALSE(value.has_value()) << static_cast<int>(c.kind);
      EXPECT_EQ(value.error().kind, *c.error) << static_cast<int>(c.kind);
    } else {
      ASSERT_TRUE(value.has_value()) << static_cast<int>(c.kind);
      EXPECT_EQ(std::get<std::string>(*value), c.word);
    }
  }
  EXPECT_EQ(std::get<std::int64_t>(*parse_value(opt("n", ValueKind::kGoInt), "0x1F")), 31);
  EXPECT_EQ(std::get<bool>(*parse_value(flag("b"), "T")), true);
  EXPECT_EQ(std::get<bool>(*parse_value(flag("b"), "0")), false);
}

}  // namespace
}  // namespace quillbox::cli::tree
