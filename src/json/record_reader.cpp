#include "json/record_reader.hpp"

#include <charconv>
#include <optional>

#include "json/go_number.hpp"

namespace quillbox::json {
namespace {

Result<std::string, JsonError> describe_next(JsonReader& r) {
  switch (TRY(r.peek_kind())) {
    case JsonKind::kNull:
      TRY(r.read_null());
      return std::string(kFoundNull);
    case JsonKind::kBool:
      return describe_bool(TRY(r.read_bool()));
    case JsonKind::kNumber:
      return describe_number_text(TRY(r.read_number()));
    case JsonKind::kString:
      return describe_string(TRY(r.read_string()));
    case JsonKind::kArray:
      return std::string(kFoundSequence);
    case JsonKind::kObject:
      return std::string(kFoundMap);
  }
  return std::string(kFoundNull);
}

}  // namespace

namespace {

// "unknown {what} `{name}`, expected ..." with the names as the earlier tool listed them.
std::string unknown_name_message(std::string_view what, std::string_view name,
                                 std::span<const std::string_view> names) {
  std::string out = "unknown " + std::string(what) + " `" + std::string(name) + "`, ";
  if (names.empty()) return out + "there are no " + std::string(what) + "s";
  out += names.size() > 2 ? "expected one of " : "expected ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() == 2 ? " or " : ", ";
    out += "`" + std::string(names[i]) + "`";
  }
  return out;
}

}  // namespace

std::string unknown_field_message(std::string_view field, std::span<const std::string_view> names) {
  return unknown_name_message("field", field, names);
}

std::string unknown_variant_message(std::string_view variant,
                                    std::span<const std::string_view> names) {
  return unknown_name_message("variant", variant, names);
}

JsonError type_error_at_next(JsonReader& r, std::string_view expected) {
  auto found = describe_next(r);
  if (!found) return std::move(found).error();
  return r.error_at_position(invalid_type_message(*found, expected));
}

Result<std::string, JsonError> read_typed_string(JsonReader& r) {
  if (TRY(r.peek_kind()) != JsonKind::kString) {
    return unexpected(type_error_at_next(r, "a string"));
  }
  return r.read_string();
}

Result<std::vector<std::string>, JsonError> read_typed_string_list(JsonReader& r) {
  if (TRY(r.peek_kind()) != JsonKind::kArray)
    return unexpected(type_error_at_next(r, "a sequence"));
  std::vector<std::string> out;
  TRY(r.begin_array());
  for (bool first = true; TRY(r.has_next_element(first));) {
    out.push_back(TRY(read_typed_string(r)));
  }
  TRY(r.end_array());
  return out;
}

Result<bool, JsonError> read_typed_bool(JsonReader& r) {
  if (TRY(r.peek_kind()) != JsonKind::kBool) return unexpected(type_error_at_next(r, "a boolean"));
  return r.read_bool();
}

Result<std::size_t, JsonError> read_typed_variant(JsonReader& r,
                                                  std::span<const std::string_view> names) {
  // A unit variant is written as its name; the earlier tool's reader saw no value in anything
  // else.
  if (TRY(r.peek_kind()) != JsonKind::kString) {
    return unexpected(r.peek_error(JsonErrorCode::kExpectedSomeValue));
  }
  std::string name = TRY(r.read_string());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return unexpected(r.error_at_position(unknown_variant_message(name, names)));
}

Result<std::uint64_t, JsonError> read_typed_unsigned(JsonReader& r, std::uint64_t max,
                                                     std::string_view expected) {
  if (TRY(r.peek_kind()) != JsonKind::kNumber) return unexpected(type_error_at_next(r, expected));
  std::string_view text = TRY(r.read_number());
  if (text.find_first_of(".eE") == std::string_view::npos) {
    if (text.front() == '-') {
      std::optional<std::int64_t> value = parse_int64_text(text);
      if (value) {
        return unexpected(r.error_at_position(
            invalid_value_message(describe_integer(std::to_string(*value)), expected)));
      }
    } else {
      std::uint64_t value = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (ec == std::errc() && end == text.data() + text.size()) {
        if (value <= max) return value;
        return unexpected(r.error_at_position(
            invalid_value_message(describe_integer(std::to_string(value)), expected)));
      }
    }
  }
  std::optional<double> value = parse_finite_double(text);
  if (!value) return unexpected(r.error_at_position("number out of range"));
  return unexpected(r.error_at_position(invalid_type_message(describe_float(*value), expected)));
}

Result<std::int64_t, JsonError> read_typed_signed(JsonReader& r, std::string_view expected) {
  if (TRY(r.peek_kind()) != JsonKind::kNumber) return unexpected(type_error_at_next(r, expected));
  std::string_view text = TRY(r.read_number());
  if (std::optional<std::int64_t> value = parse_int64_text(text)) return *value;
  if (is_64_bit_integer_text(text)) {
    return unexpected(
        r.error_at_position(invalid_value_message(describe_number_text(text), expected)));
  }
  std::optional<double> value = parse_finite_double(text);
  if (!value) return unexpected(r.error_at_position("number out of range"));
  return unexpected(r.error_at_position(invalid_type_message(describe_float(*value), expected)));
}

}  // namespace quillbox::json
