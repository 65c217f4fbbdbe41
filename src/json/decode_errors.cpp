#include "json/decode_errors.hpp"

#include <charconv>
#include <cstdint>

#include "base/go_quote.hpp"
#include "json/shortest_float.hpp"

namespace quillbox::json {

std::string invalid_type_message(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value_message(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_length_message(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string duplicate_field_message(std::string_view field) {
  return "duplicate field `" + std::string(field) + "`";
}

std::string missing_field_message(std::string_view field) {
  return "missing field `" + std::string(field) + "`";
}

std::string describe_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

std::string describe_string(std::string_view text) { return "string " + quote_debug_string(text); }

std::string describe_integer(std::string_view digits) {
  return "integer `" + std::string(digits) + "`";
}

std::string describe_float(double value) {
  return "floating point `" + format_shortest_float64(value) + "`";
}

std::string describe_number_text(std::string_view text) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (!text.empty() && text[0] == '-') {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(first, last, value);
    if (ec == std::errc() && end == last) return describe_integer(std::to_string(value));
  } else {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(first, last, value);
    if (ec == std::errc() && end == last) return describe_integer(std::to_string(value));
  }
  return std::string(kFoundNumber);
}

std::string describe_json_value(const JsonValue& value) {
  switch (value.kind()) {
    case JsonKind::kNull:
      return std::string(kFoundNull);
    case JsonKind::kBool:
      return describe_bool(value.as_bool());
    case JsonKind::kNumber:
      return std::string(kFoundNumber);
    case JsonKind::kString:
      return describe_string(value.as_string());
    case JsonKind::kArray:
      return std::string(kFoundSequence);
    case JsonKind::kObject:
      return std::string(kFoundMap);
  }
  return std::string(kFoundNull);
}

}  // namespace quillbox::json
