// The typed-decode error texts of the earlier tool's JSON library, for decoders that read records
// from a JsonReader or a JsonValue: "invalid type: {found}, expected {what}" and its relatives.
// A decoder on a reader places the message with JsonReader::error_at_position(); one on a value
// tree reports it without a position. Syntax errors stay the reader's own.
//
//   invalid_type_message(describe_json_value(v), "a string")
//     -> "invalid type: null, expected a string"
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace quillbox::json {

std::string invalid_type_message(std::string_view found, std::string_view expected);
std::string invalid_value_message(std::string_view found, std::string_view expected);
std::string invalid_length_message(std::size_t length, std::string_view expected);
std::string duplicate_field_message(std::string_view field);
std::string missing_field_message(std::string_view field);

// Descriptions of the value found.
inline constexpr std::string_view kFoundNull = "null";
inline constexpr std::string_view kFoundNumber = "number";  // a number kept as its text
inline constexpr std::string_view kFoundSequence = "sequence";
inline constexpr std::string_view kFoundMap = "map";
// "boolean `true`"
std::string describe_bool(bool value);
// "string \"a\\tb\"": the text debug-quoted.
std::string describe_string(std::string_view text);
// "integer `-5`"
std::string describe_integer(std::string_view digits);
// "floating point `1.5`", in the layout of format_shortest_float64 ("1000.0", "1e20").
std::string describe_float(double value);

// A number read from text: "integer `{}`" when it is an integer within the unsigned 64-bit range
// (or, negative, the signed one), written as that value ("-0" is "integer `0`"); "number" for
// any other.
std::string describe_number_text(std::string_view text);

// A value of a tree: null, boolean, "number" for every number, string, sequence or map.
std::string describe_json_value(const JsonValue& value);

}  // namespace quillbox::json
