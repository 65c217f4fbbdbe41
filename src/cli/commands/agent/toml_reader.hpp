// The small, line-oriented TOML reader of the agent tools' client configuration files (codex's
// "config.toml"). It reads the subset such files use into an AgentConfigValue table so that the
// editor can check the file and see what it holds; the file itself is never written back from
// this tree (toml_writer.hpp keeps every line outside the managed table).
//
// Outside the subset: multi-line strings, and dates and times, which come back as the text
// written. Constructs it cannot read are refused with an error naming the line, never guessed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "cli/commands/agent/config_value.hpp"

namespace quillbox::cli::agent {

using KeyPath = std::vector<std::string>;

// A recognised header line: [a.b] or, with is_array, [[a.b]].
struct TomlHeader {
  KeyPath path;
  bool is_array = false;
};

// The offset of the first "#" outside a quoted string, or npos.
std::size_t toml_comment_start(std::string_view text);

// Physical lines joined while brackets or braces stay open; every logical line counts in the
// numbering of the reader's messages, blank and comment lines included.
std::vector<std::string> split_toml_logical_lines(std::string_view text);

// The document root. Errors: "line {}: {}" around the texts below, "line {}: conflicting key {}".
Result<ConfigTable, std::string> read_toml_document(std::string_view text);

// Nothing when the line is not a header; "malformed table header", "malformed array-of-tables
// header" and the key-path errors otherwise.
Result<std::optional<TomlHeader>, std::string> parse_toml_header_line(std::string_view line);

// At least one segment. "empty table header", "unterminated literal key", "unterminated quoted
// key", "invalid quoted key: {}", "invalid bare key", "expected dot between keys".
Result<KeyPath, std::string> parse_toml_key_path(std::string_view text);

// "unterminated literal string", "unterminated string", "unterminated array", "unterminated
// inline table", "invalid value {}" and the errors of the helpers below.
Result<AgentConfigValue, std::string> parse_toml_value(std::string_view text);

// The decoded content of a double-quoted string given with both quotes. "trailing backslash",
// "unsupported escape '\{}'", "invalid unicode escape".
Result<std::string, std::string> unescape_toml_basic_string(std::string_view quoted);

// The items between the brackets of an array or the braces of an inline table; a trailing comma
// is allowed. "unterminated string in array".
Result<std::vector<std::string>, std::string> split_toml_list_items(std::string_view text);

struct TomlKeyValue {
  std::string key;
  std::string value;
};
// Split at the first "=" outside strings, neither side trimmed. "expected '=' in table entry".
Result<TomlKeyValue, std::string> split_toml_key_value(std::string_view text);

// "empty key", "duplicate key {}".
Result<void, std::string> insert_toml_dotted_key(ConfigTable& table, const KeyPath& path,
                                                 AgentConfigValue value);

// A double in decimal or exponent notation (a leading or trailing point allowed) or one of the
// words inf, infinity and nan in any letter case, each with an optional sign.
std::optional<double> parse_config_float(std::string_view text);

// Unicode white space off the start only.
std::string_view trim_start_unicode_space(std::string_view text);

}  // namespace quillbox::cli::agent
