// Reading the token registry "mcp-tokens.json" that the earlier Go tool may have written. Its
// JSON decoder was lenient where a strict reader is not: it replaced broken UTF-8, matched member
// names in any letter case, ignored members it did not know, let later duplicates win or merge,
// and treated null differently per field. parse_go_token_registry reads the bytes the way that
// decoder did and hands the registry's own decoder a clean, canonical JSON object, so that a
// registry the earlier tool accepted is accepted with the same meaning, and one it refused is
// refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/files.hpp"
#include "base/go_time.hpp"
#include "base/result.hpp"
#include "json/value.hpp"

namespace quillbox::store {

// The canonical object: at most "version" (a signed 64-bit integer) and "tokens" (null, or token
// id to null or a token object holding only the 15 canonical member names). Failures are
// invalid-data errors (message only): "exceeded max depth", a JSON syntax or type error with
// " at line {} column {}", "token registry version must be an integer", "token registry tokens
// must be an object", "token registry entry field has the wrong type". Nothing partial is
// returned.
Result<json::JsonObject, IoError> parse_go_token_registry(ByteView bytes);

// A time in one of the forms the earlier tool accepted (Go's RFC 3339 layout: a one-digit hour,
// "." or "," before the fraction, an offset up to 24:60), as written, not converted to UTC.
std::optional<GoTime> parse_go_rfc3339(std::string_view text);

// "YYYY-MM-DD hh:mm" of such a time, in its own offset; nothing when it does not read.
std::optional<std::string> format_registry_time(std::string_view text);

}  // namespace quillbox::store
