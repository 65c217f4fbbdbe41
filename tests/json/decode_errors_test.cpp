#include "json/decode_errors.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/shortest_float.hpp"

namespace quillbox::json {
namespace {

TEST(ShortestFloat, LayoutsOfTheShortestDigits) {
  struct Case {
    double value;
    std::string_view shortest;
    std::string_view plain;
  } cases[] = {
      {1.5, "1.5", "1.5"},
      {1000.0, "1000.0", "1000"},
      {0.0, "0.0", "0"},
      {-0.0, "-0.0", "-0"},
      {0.0001, "0.0001", "0.0001"},
      {0.00001, "0.00001", "0.00001"},
      {0.000001, "1e-6", "0.000001"},
      {-1.5e-7, "-1.5e-7", "-0.00000015"},
      {1e15, "1000000000000000.0", "1000000000000000"},
      {1e16, "1e16", "10000000000000000"},
      {1e20, "1e20", "100000000000000000000"},
      {1.2345e21, "1.2345e21", "1234500000000000000000"},
      {5e-324, "5e-324", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_shortest_float64(c.value), c.shortest) << c.shortest;
    if (!c.plain.empty()) {
      EXPECT_EQ(format_plain_float64(c.value), c.plain) << c.plain;
    }
  }
}

TEST(DecodeErrors, Texts) {
  EXPECT_EQ(invalid_type_message(describe_json_value(JsonValue()), "a string"),
            "invalid type: null, expected a string");
  EXPECT_EQ(invalid_type_message(describe_string("a\t\"b\""), "i64"),
            R"(invalid type: string "a\t\"b\"", expected i64)");
  EXPECT_EQ(invalid_value_message(describe_integer("3000000000"), "i32"),
            "invalid value: integer `3000000000`, expected i32");
  EXPECT_EQ(invalid_type_message(describe_float(1e3), "i64"),
            "invalid type: floating point `1000.0`, expected i64");
  EXPECT_EQ(invalid_length_message(7, "fewer elements in array"),
            "invalid length 7, expected fewer elements in array");
  EXPECT_EQ(duplicate_field_message("path"), "duplicate field `path`");
  EXPECT_EQ(missing_field_message("start"), "missing field `start`");

  struct Case {
    JsonValue value;
    std::string_view described;
  } values[] = {
      {JsonValue(true), "boolean `true`"},
      {JsonValue(JsonNumber::from_int(5)), "number"},
      {JsonValue(JsonArray{}), "sequence"},
      {JsonValue(JsonObject{}), "map"},
  };
  for (const Case& c : values) EXPECT_EQ(describe_json_value(c.value), c.described);

  struct NumberCase {
    std::string_view text;
    std::string_view described;
  } numbers[] = {
      {"5", "integer `5`"},
      {"-0", "integer `0`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"18446744073709551616", "number"},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"-9223372036854775809", "number"},
      {"1.0", "number"},
      {"1e2", "number"},
  };
  for (const NumberCase& c : numbers)
    EXPECT_EQ(describe_number_text(c.text), c.described) << c.text;
}

}  // namespace
}  // namespace quillbox::json
