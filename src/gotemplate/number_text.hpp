// Go's strconv and unicode/utf8 for the template engine: what template constants mean and how
// numbers, characters and strings are read from a template's text. Float formatting and parsing
// live in json/go_number.hpp, quoting in base/go_quote.hpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quillbox::gotemplate {

// Go's utf8.DecodeRune: an invalid sequence reads as U+FFFD one byte wide; empty input as
// (U+FFFD, 0).
struct DecodedRune {
  char32_t code_point;
  std::size_t width;
};
DecodedRune decode_utf8_rune(std::string_view bytes);

// Go's utf8.AppendRune: surrogates and values above U+10FFFF are written as U+FFFD.
void append_utf8_rune(std::string& out, char32_t code_point);

// "_", a Unicode letter (category L) or a decimal digit (Nd): the characters of names.
bool is_alphanumeric_rune(char32_t code_point);

// Go's simple case mapping (unicode.ToUpper and ToLower), one code point to one.
char32_t to_upper_rune(char32_t code_point);
char32_t to_lower_rune(char32_t code_point);

std::string format_int_decimal(std::int64_t value);

enum class NumberError { kSyntax, kRange };

// Go's strconv.ParseUint(text, 0, 64): base from the prefix ("0b", "0o", "0x", a leading "0"
// for octal), "_" between digits, no sign.
Result<std::uint64_t, NumberError> parse_go_uint(std::string_view text);

// Go's strconv.ParseInt(text, 0, 64): one sign, then parse_go_uint's rules.
Result<std::int64_t, NumberError> parse_go_int(std::string_view text);

// strconv.ParseFloat with Go's error text: "strconv.ParseFloat: parsing "1e400": value out of
// range" or "...: invalid syntax".
Result<double, std::string> parse_float_text(std::string_view text);

// The float token that Go's fmt scanning takes from the front of text (to read a complex
// constant): the token's length, possibly 0.
std::size_t scan_template_number(std::string_view text);

// Go's strconv.UnquoteChar: the first character of text (which may be an escape) inside a
// literal quoted by `quote`. Nothing on a syntax error.
struct UnquotedChar {
  char32_t value;
  bool multibyte;
  std::string_view rest;
};
Result<UnquotedChar, NumberError> unquote_go_char(std::string_view text, char quote);

// Go's strconv.Unquote of a double-quoted, single-quoted or back-quoted literal. The error is
// always a syntax error.
Result<std::string, NumberError> unquote_go_string(std::string_view text);

}  // namespace quillbox::gotemplate
