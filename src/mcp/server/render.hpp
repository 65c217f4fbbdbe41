// Agent-safe text. What the server hands an agent (vault text, command output, an outside
// service's answer) is data that must not read as instructions: render_tool_output normalises
// it, removes invisible and direction-changing characters, terminal escapes and control bytes,
// and defuses "-->" and closing tags; wrap_data_block fences a value between two markers that
// carry one fresh random identifier and a label.
//
//   <!-- DATA_0123456789abcdef label=search_query -->github<!-- /DATA_0123456789abcdef -->
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/random.hpp"
#include "json/value.hpp"

namespace quillbox::mcp {

// NFKC (through the stream-safe process, so that a run of more than 30 combining marks is
// normalised in pieces); U+00AD, U+034F, U+200B-U+200F, U+202A-U+202E, U+2060-U+2064,
// U+2066-U+2069 and U+FEFF removed; terminal escape sequences and control bytes other than tab,
// line feed and carriage return removed; "</name>" written "</ name >" and "-->" as "-- >";
// anything left that is not UTF-8 replaced by U+FFFD. Cannot fail.
std::string render_tool_output(std::string_view text);
// The same for text that may hold a secret: every working copy is wiped.
SecretString render_secret_tool_output(std::string_view text);

// "<!-- DATA_{id} label={label} -->{content}<!-- /DATA_{id} -->" with an identifier of 8 random
// bytes in hexadecimal, the content rendered, the label rendered with "--" shortened to "-",
// line feeds as spaces and carriage returns dropped. Fails with the random source's text.
Result<std::string, std::string> wrap_data_block(
    std::string_view label, std::string_view content,
    crypto::RandomSource& random = crypto::system_random());

// Each text rendered, as JSON strings in the same order.
std::vector<json::JsonValue> sanitize_string_list(const std::vector<std::string>& texts);

}  // namespace quillbox::mcp
