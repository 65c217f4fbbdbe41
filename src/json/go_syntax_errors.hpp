// Go's encoding/json syntax errors, for readers of outside JSON whose messages must read as the
// earlier Go tool's did: "invalid character 'x' looking for beginning of value", "invalid
// character '}' after array element", "unexpected end of JSON input" and the rest. The text is
// checked by the one tokenizer (JsonReader); its failures are placed and worded the Go way.
//
//   std::size_t end = TRY(go_json_check_valid(document));  // or Go's error text
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quillbox::json {

// Go's nesting limit: 10000 open arrays and objects together.
inline constexpr std::size_t kGoMaxNestingDepth = 10000;

// Checks that text is one JSON value with only whitespace after it, and answers where the value
// ends (trailing whitespace excluded). Failures are "invalid character {byte} {context}" with
// the contexts "looking for beginning of value", "looking for beginning of object key string",
// "in string literal", "in string escape code", "in \u hexadecimal character escape", "in
// numeric literal", "after decimal point in numeric literal", "in exponent of numeric literal",
// "in literal {word} (expecting '{c}')", "after object key", "after object key:value pair",
// "after array element", "exceeded max depth" and "after top-level value"; input that stops
// before its value is complete is "unexpected end of JSON input".
Result<std::size_t, std::string> go_json_check_valid(std::string_view text);

// Where the first value of text ends, as Go's json.Decoder reads one value: the bytes after it
// are never looked at. Syntax errors inside the value read as above; input of only whitespace
// is "EOF", input that stops inside the value "unexpected EOF".
Result<std::size_t, std::string> go_json_first_value_end(std::string_view text);

// A byte as Go's quoteChar shows it in those messages: '\n', '"', '\\', '\x00', '\u0080', 'é'.
std::string quote_go_json_byte(unsigned char byte);

}  // namespace quillbox::json
