// Writing the program's server entry into a TOML client configuration file without disturbing
// anything else in it: a missing or empty file gets a fresh document; otherwise only the lines
// of the managed table [S.E] are replaced (or the table appended), and every other line, with
// its comments, quoting and line ending, is copied through byte for byte. Files in which the
// entry is defined in a way a line-based update cannot replace safely are refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "cli/commands/agent/config_value.hpp"
#include "cli/commands/agent/toml_reader.hpp"

namespace quillbox::cli::agent {

// The servers key S and the entry name E.
struct ManagedPath {
  std::string servers_key;
  std::string entry_name;

  std::string display() const { return servers_key + "." + entry_name; }
};

// A scalar's TOML text; "unsupported value" for the rest.
Result<std::string, std::string> format_toml_scalar(const AgentConfigValue& value);

// Appends the table's key lines, then each sub-table under its header after a blank line.
Result<void, std::string> write_toml_table(const ConfigTable& table, std::string_view prefix,
                                           std::string& out);

// A fresh file: "[S]", "[S.E]" and the entry. "root is not a table", "server is not a table".
Result<std::string, std::string> render_toml_document(const ConfigTable& root);

// The line assigns an inline table to S, to S.E or below it.
bool line_assigns_inline_managed_table(std::string_view content, const KeyPath& current,
                                       const ManagedPath& managed);

// The path has at least two segments and begins with S, E.
bool path_is_under_managed_entry(const ManagedPath& managed, const KeyPath& path);

Result<void, std::string> check_toml_update_safety(std::string_view text,
                                                   const ManagedPath& managed);

Result<std::string, std::string> replace_managed_toml_table(std::string_view text,
                                                            const ManagedPath& managed,
                                                            std::string_view block);

// The text without the managed table's range (its header, sub-tables, and the comment and blank
// lines up to the next foreign header); nothing when the file has no managed table. The lines
// around it stay byte for byte. The safety scan runs first, and the result must no longer define
// the entry: "cannot safely remove managed entry {}: it is also defined outside its table".
Result<std::optional<std::string>, std::string> remove_managed_toml_table(
    std::string_view text, const ManagedPath& managed);

// The new text of a non-empty file; `document` is the file as read, before the entry was set.
Result<std::string, std::string> render_updated_toml_file(std::string_view text,
                                                          const ConfigTable& document,
                                                          const AgentConfigValue& entry,
                                                          const ManagedPath& managed);

}  // namespace quillbox::cli::agent
