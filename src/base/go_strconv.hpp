// Go's strconv readers of the words that options and settings carry: ParseBool and
// ParseInt(text, 0, 64), with Go's error texts. Scripts depend on exactly which words the
// earlier tool accepted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quillbox {

// Go's strconv.ParseBool: "1", "t", "T", "TRUE", "true", "True" and "0", "f", "F", "FALSE",
// "false", "False"; nothing else. Fails with "strconv.ParseBool: parsing {}: invalid syntax",
// the word quoted by quote_go_string.
Result<bool, std::string> parse_go_bool(std::string_view word);

enum class GoIntError : std::uint8_t { kSyntax, kRange };

// Go's rule for "_" in number literals read with base prefixes (strconv's underscoreOK): only
// between digits, or between a base prefix and a digit. ParseFloat keeps it too.
bool go_underscores_ok(std::string_view text);

// Go's strconv.ParseUint(text, 0, 64): parse_go_int's rules without a sign.
Result<std::uint64_t, GoIntError> parse_go_uint(std::string_view text);

// Go's strconv.ParseInt(text, 0, 64): an optional "+" or "-", then decimal digits, or "0x",
// "0o", "0b" (either case) and hexadecimal, octal or binary digits, or a leading "0" and octal
// digits; "_" only between digits or after a base prefix. As in Go, an overflow found before a
// bad character is a range error.
Result<std::int64_t, GoIntError> parse_go_int(std::string_view text);

// Go's strconv.Atoi (ParseInt(text, 10, 64)): an optional "+" or "-" and decimal digits only,
// no prefix and no "_". An overflow found before a bad character is a range error.
Result<std::int64_t, GoIntError> parse_go_atoi(std::string_view text);

// "invalid syntax" or "value out of range", Go's wording of the two errors.
std::string_view go_int_error_text(GoIntError error);

}  // namespace quillbox
