// The one JSON tokenizer of the system, and the value reader built on it.
//
// JsonReader is a pull tokenizer over a text: callers ask for the next value's kind, then read a
// scalar or walk into an array or object. Its syntax errors carry the texts and the positions
// that the earlier tool's JSON library reported ("expected value at line 1 column 5"): line from
// 1, column the 1-based column of the byte where reading stopped. Typed decoders are thin layers
// on the same reader, so a type error early in a text is reported before a syntax error later
// in it; they word their own messages and place them with error_at_position().
//
//   JsonReader r(text);
//   TRY(r.begin_array());
//   for (bool first = true; TRY(r.has_next_element(first));) {
//     JsonValue item = TRY(read_json_value(r));
//   }
//   TRY(r.end_array());
//   TRY(r.finish());
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "json/value.hpp"

namespace quillbox::json {

enum class JsonErrorCode : std::uint8_t {
  kEofWhileParsingList,
  kEofWhileParsingObject,
  kEofWhileParsingString,
  kEofWhileParsingValue,
  kExpectedColon,
  kExpectedListCommaOrEnd,
  kExpectedObjectCommaOrEnd,
  kExpectedSomeIdent,
  kExpectedSomeValue,
  kInvalidEscape,
  kInvalidNumber,
  kInvalidUnicodeCodePoint,
  kControlCharacterWhileParsingString,
  kKeyMustBeAString,
  kLoneLeadingSurrogateInHexEscape,
  kTrailingComma,
  kTrailingCharacters,
  kUnexpectedEndOfHexEscape,
  kRecursionLimitExceeded,
  kMessage,       // a decoder's own message ("invalid type: ...", "duplicate field `x`")
  kDecoderLimit,  // a decoder's own bound on what it reads; the message says which
};

// The description of a syntax error code, such as "EOF while parsing a value".
std::string_view json_error_description(JsonErrorCode code);

struct JsonError {
  JsonErrorCode code = JsonErrorCode::kMessage;
  std::string message;   // the description
  std::size_t line = 0;  // from 1; 0 when the error has no position
  std::size_t column = 0;

  bool has_position() const { return line != 0; }
  // "{message} at line {line} column {column}", or the message alone without a position.
  std::string text() const;
};

struct JsonPosition {
  std::size_t line = 1;
  std::size_t column = 0;
};

class JsonReader {
 public:
  // Nesting deeper than max_depth arrays and objects fails with "recursion limit exceeded"; the
  // default is the earlier tool's 128. Must be at least 1.
  explicit JsonReader(std::string_view text, std::size_t max_depth = 128);

  // Skips whitespace (space, tab, line feed, carriage return) and tells what value starts
  // next, without consuming it. At the end: "EOF while parsing a value"; a byte that starts no
  // value: "expected value".
  Result<JsonKind, JsonError> peek_kind();

  // Scalars; each expects peek_kind() to answer its kind (it checks, and fails otherwise).
  Result<void, JsonError> read_null();
  Result<bool, JsonError> read_bool();
  // The number's exact text, a view into the input.
  Result<std::string_view, JsonError> read_number();
  Result<std::string, JsonError> read_string();

  // Arrays: begin_array() after peek_kind() answered kArray; has_next_element() before each
  // element (first starts true); end_array() after the last.
  Result<void, JsonError> begin_array();
  Result<bool, JsonError> has_next_element(bool& first);
  Result<void, JsonError> end_array();

  // Objects: begin_object(); has_next_key() before each member; read_key(), read_colon(), then
  // the value; end_object() after the last.
  Result<void, JsonError> begin_object();
  Result<bool, JsonError> has_next_key(bool& first);
  Result<std::string, JsonError> read_key();
  Result<void, JsonError> read_colon();
  Result<void, JsonError> end_object();

  // Skips one whole value without building it, as the earlier tool skipped unknown members:
  // no depth limit, and strings are checked for escapes and control characters only.
  Result<void, JsonError> skip_value();

  // Only whitespace may follow the value: "trailing characters" otherwise.
  Result<void, JsonError> finish();

  // Errors placed the earlier tool's way: at the last byte consumed (position) or at the next
  // byte (peek_position).
  JsonPosition position() const { return position_of(pos_); }
  JsonPosition peek_position() const;
  JsonError error(JsonErrorCode code) const;
  JsonError peek_error(JsonErrorCode code) const;
  // A decoder's own message at position(): type errors and duplicate fields.
  JsonError error_at_position(std::string message) const;

  std::size_t offset() const { return pos_; }
  std::string_view text() const { return text_; }

 private:
  std::optional<unsigned char> skip_whitespace();
  Result<void, JsonError> expect_start(JsonKind kind);
  unsigned char peek_or_null() const;
  Result<void, JsonError> parse_ident(std::string_view rest);
  Result<void, JsonError> scan_integer();
  Result<void, JsonError> scan_number();
  Result<void, JsonError> scan_exponent();
  Result<void, JsonError> parse_escape(std::string* out);
  Result<std::uint16_t, JsonError> decode_hex_escape();
  Result<void, JsonError> parse_unicode_escape(std::string& out);
  Result<void, JsonError> scan_string(std::string* out);
  Result<void, JsonError> enter_nested();
  JsonPosition position_of(std::size_t index) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t remaining_depth_;
};

// What to do with a key given twice in one object.
enum class DuplicateKeys : std::uint8_t {
  kLastWins,  // the later value replaces the earlier one, at the earlier one's place
  kReject,    // "duplicate field `{key}`" placed after the second key
};

struct ParseOptions {
  DuplicateKeys duplicates = DuplicateKeys::kLastWins;
  std::size_t max_depth = 128;
};

// Reads the next value from the reader into a tree.
Result<JsonValue, JsonError> read_json_value(JsonReader& reader,
                                             DuplicateKeys duplicates = DuplicateKeys::kLastWins);

// Reads a whole text as exactly one value, whitespace allowed around it.
Result<JsonValue, JsonError> parse_json(std::string_view text, const ParseOptions& options = {});

}  // namespace quillbox::json
