// Typed records read straight from a JsonReader, with the earlier tool's decode-error texts:
// the store's own files (manifest, re-encryption journal) are records whose members are texts,
// unsigned numbers and nested records. A record comes as an object (members by name, unknown ones
// skipped, a repeat refused, a missing one reported after the closing brace) or as an array of its
// values in member order (all of them, or as many as min_values asks for).
//
//   TRY(read_record(r, "struct Manifest", kFields, [&](JsonReader& v, std::size_t i) {...}));
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "json/decode_errors.hpp"
#include "json/reader.hpp"

namespace quillbox::json {

// "invalid type: {found}, expected {expected}" for the value that stands next; a scalar is
// consumed first, so the message sits after it.
JsonError type_error_at_next(JsonReader& r, std::string_view expected);

// A string, else the type error naming "a string".
Result<std::string, JsonError> read_typed_string(JsonReader& r);

// An unsigned integer up to max; expected names the type in messages ("u64", "u32"): a negative
// or too large integer is "invalid value", a fraction "invalid type".
Result<std::uint64_t, JsonError> read_typed_unsigned(JsonReader& r, std::uint64_t max,
                                                     std::string_view expected);

// A signed 64-bit integer; expected names the type in messages ("i64"): an integer outside the
// range is "invalid value", a fraction "invalid type".
Result<std::int64_t, JsonError> read_typed_signed(JsonReader& r, std::string_view expected);

// The member set of a record: names in member order, and which of them may be left out.
template <std::size_t N>
struct RecordFields {
  std::array<std::string_view, N> names;
  std::array<bool, N> optional{};
  // The array form may stop after this many values; the members after them keep their defaults.
  std::size_t min_values = N;
  // Refuse a member of another name ("unknown field `{}`, expected ...") instead of skipping it.
  bool deny_unknown = false;
};

// "unknown field `{field}`, expected `a`", "... expected `a` or `b`", "... expected one of `a`,
// `b`, `c`".
std::string unknown_field_message(std::string_view field, std::span<const std::string_view> names);
// The same for the name of a unit variant: "unknown variant `{variant}`, expected ...".
std::string unknown_variant_message(std::string_view variant,
                                    std::span<const std::string_view> names);

// A string member that must be one of the names; the answer is its index.
Result<std::size_t, JsonError> read_typed_variant(JsonReader& r,
                                                  std::span<const std::string_view> names);

// A list of strings, else the type error naming "a sequence" (or "a string" for an element).
Result<std::vector<std::string>, JsonError> read_typed_string_list(JsonReader& r);

// A boolean, else the type error naming "a boolean".
Result<bool, JsonError> read_typed_bool(JsonReader& r);

// Reads one record; field(reader, index) reads the value of member index. In the array form every
// member must be given.
template <std::size_t N, class FieldFn>
Result<void, JsonError> read_record(JsonReader& r, std::string_view expected,
                                    const RecordFields<N>& fields, FieldFn field) {
  switch (TRY(r.peek_kind())) {
    case JsonKind::kObject: {
      std::array<bool, N> seen{};
      TRY(r.begin_object());
      for (bool first = true; TRY(r.has_next_key(first));) {
        std::string key = TRY(r.read_key());
        std::size_t index = 0;
        while (index < N && fields.names[index] != key) ++index;
        if (index < N && seen[index]) {
          return unexpected(r.error_at_position(duplicate_field_message(key)));
        }
        if (index == N && fields.deny_unknown) {
          return unexpected(r.error_at_position(unknown_field_message(key, fields.names)));
        }
        TRY(r.read_colon());
        if (index == N) {
          TRY(r.skip_value());
          continue;
        }
        seen[index] = true;
        TRY(field(r, index));
      }
      TRY(r.end_object());
      for (std::size_t i = 0; i < N; ++i) {
        if (!seen[i] && !fields.optional[i]) {
          return unexpected(r.error_at_position(missing_field_message(fields.names[i])));
        }
      }
      return {};
    }
    case JsonKind::kArray: {
      TRY(r.begin_array());
      std::size_t count = 0;
      for (bool first = true; TRY(r.has_next_element(first)); ++count) {
        if (count < N) {
          TRY(field(r, count));
        } else {
          TRY(r.skip_value());
        }
      }
      TRY(r.end_array());
      if (count < fields.min_values) {
        std::string with = std::string(expected) + " with " + std::to_string(N) + " elements";
        return unexpected(r.error_at_position(invalid_length_message(count, with)));
      }
      if (count > N) {
        return unexpected(
            r.error_at_position(invalid_length_message(count, "fewer elements in array")));
      }
      return {};
    }
    default:
      return unexpected(type_error_at_next(r, expected));
  }
}

}  // namespace quillbox::json
