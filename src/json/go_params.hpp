// Reading request parameters the way the earlier Go server's JSON decoder did, so that odd inputs
// give the same outcome and the same error texts: objects split into raw members (duplicates
// kept), member names matched with Go's case folding, string literals decoded with Go's rules
// for broken escapes, and the repairs and checks Go's decoder made possible.
//
// The texts handed in are, as a rule, ones the JSON reader has already accepted. Splitting walks
// them with the one tokenizer (JsonReader); on text it refuses, the failures below are reported
// where their cause is clear and the reader's own text otherwise.
//
//   auto members = TRY(parse_go_params_object(params));
//   for (const GoMember& m : members)
//     if (go_key_matches(m.name, "protocolVersion")) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "json/value.hpp"

namespace quillbox::json {

// Go's decoder's text for input that stops before its value is complete.
inline constexpr std::string_view kGoUnexpectedEnd = "unexpected end of JSON input";

// The kind of the value starting at the first non-whitespace character: '"' string, '[' array,
// 't'/'f' bool, 'n' null, '{' object, anything else (the empty text too) number.
JsonKind json_value_kind(std::string_view text);

// One member of an object: the decoded name and the exact text of its value.
struct GoMember {
  std::string name;
  std::string_view value;
};

// The members of the object in text, in order, duplicates included; nothing after its closing
// brace is looked at. Failures: "expected a JSON object", "expected an object key", "expected ':'
// after an object key", "expected ',' or '}' in an object", "unexpected end of JSON input".
Result<std::vector<GoMember>, std::string> parse_go_params_object(std::string_view text);

// The index just past the value that starts at start, or "unexpected end of JSON input".
Result<std::size_t, std::string> json_value_end(std::string_view text, std::size_t start);

// A string literal with its quotes, decoded: a surrogate pair combines, an unpaired surrogate
// and any broken escape become U+FFFD.
std::string unquote_go_string(std::string_view literal);

// Whether a member name selects a field the way Go's decoder matched them: U+017F counts as "s"
// and U+212A as "k", then ASCII letters compare without case.
bool go_key_matches(std::string_view name, std::string_view field);

// The text with every \u escape of an unpaired surrogate inside a string replaced by \uFFFD,
// so that the strict reader takes what Go's decoder took; nothing when the text holds no "\u"
// (the input then stands as it is).
std::optional<std::string> replace_lone_surrogate_escapes(std::string_view text);

// The first number literal outside strings whose value overflows a 64-bit float ("1e400"), as
// a view into text.
std::optional<std::string_view> find_overflowing_number(std::string_view text);

// The 16-bit unit written as four hexadecimal digits (either case) at text[pos].
std::optional<std::uint16_t> parse_hex4(std::string_view text, std::size_t pos);

}  // namespace quillbox::json
