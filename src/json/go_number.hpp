// Decimal text and binary64 doubles: correctly rounded reading and shortest round-trip writing,
// with Go's float64 layout on top. Digits and exponent are placed here rather than by
// std::to_chars, whose exponent form ("1e+20") differs from the ones the formats need.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quillbox::json {

// The nearest double of a JSON number text (or any decimal text std::from_chars accepts); a
// value too small for a double reads as zero of its sign; nothing when it is too large (1e400).
std::optional<double> parse_finite_double(std::string_view text);

// The shortest decimal digits that read back as the same double, and where the decimal point
// goes: value = 0.DIGITS * 10^point. Zero is digits "0", point 1. The sign is separate.
struct ShortestDigits {
  bool negative = false;
  std::string digits;
  int point = 0;
};
ShortestDigits shortest_digits(double value);

// Appends the digits in positional notation, zeros filled in, without the sign ("0.0015",
// "1500", "1.5").
void append_positional_digits(std::string& out, const ShortestDigits& digits);

// Go's encoding/json for a float64: positional for zero and 1e-6 <= |v| < 1e21 ("1", "2.5",
// "-0", "100000000000000000000"), otherwise one digit, the rest after ".", then "e+" and at
// least two digits or "e-" and the digits without leading zeros ("1e+21", "1.5e-7").
std::string format_go_float64(double value);

// Go's strconv.FormatFloat(value, format, precision, 64) for the formats 'b', 'e', 'E', 'f',
// 'g', 'G', 'x' and 'X'; precision -1 asks for the shortest text that reads back as the same
// value. Fixed precisions round the exact binary value to nearest, ties to even. Any other
// format byte gives "%" and that byte.
std::string format_go_float(double value, char format, int precision);

// Go's strconv.ParseFloat(text, 64) for the number forms: optional sign, decimal digits with an
// optional fraction and exponent, or "0x" hexadecimal digits with a required "p" exponent; "_"
// only between digits (or after the base prefix). Correctly rounded. The words for infinity and
// NaN are not accepted.
enum class GoParseFloatError { kSyntax, kRange };
Result<double, GoParseFloatError> parse_go_float(std::string_view text);

// Whether the text is an optional "-" and decimal digits within the signed 64-bit range.
std::optional<std::int64_t> parse_int64_text(std::string_view text);
// Whether the text is decimal digits (no sign) within the unsigned 64-bit range.
std::optional<std::uint64_t> parse_uint64_text(std::string_view text);

// Whether the number text is an integer within the unsigned 64-bit range or, when it starts
// with "-", the signed one: the numbers the earlier tool's reader kept as integers.
bool is_64_bit_integer_text(std::string_view text);

}  // namespace quillbox::json
