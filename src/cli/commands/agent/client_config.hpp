// Placing the program's MCP server entry under a tool's servers key in the tool's own client
// configuration file. JSON and YAML files are read whole into the value tree, changed and written
// back from it (their comments and layout are not kept); TOML files keep every line outside the
// managed table (toml_writer.hpp). The file is checked, parsed and rendered before anything is
// written, and replaced whole, so a failure leaves it as it was.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "cli/commands/agent/agent_tools.hpp"
#include "cli/commands/agent/config_value.hpp"
#include "json/value.hpp"
#include "yaml/value.hpp"

namespace quillbox::cli::agent {

// Reads, changes and (unless dry-run) writes the file; the texts of the table in the .cpp.
Result<void, std::string> update_agent_mcp_config(const std::string& path,
                                                  const AgentInstallTarget& target,
                                                  const AgentConfigValue& entry, bool dry_run,
                                                  FileOps& ops = real_file_ops());

// root[S][E] = entry; a servers key holding anything but a table is replaced by one.
void set_managed_server_entry(ConfigTable& root, std::string_view servers_key,
                              std::string_view entry_name, AgentConfigValue entry);

// Numbers outside the signed 64-bit integers and doubles are refused rather than rewritten.
Result<AgentConfigValue, std::string> json_to_config_value(const json::JsonValue& value);
Result<AgentConfigValue, std::string> yaml_to_config_value(const yaml::Value& value);

// Two-space pretty JSON, keys in the tree's order, plain JSON escapes; no final newline.
std::string render_config_json(const AgentConfigValue& value);

using YamlPairs = std::vector<std::pair<std::string, AgentConfigValue>>;
// Block YAML, four spaces per level.
void write_yaml_mapping(const YamlPairs& pairs, int indent, std::string& out);
std::string format_yaml_scalar(const AgentConfigValue& value);
// Plain unless a YAML reader would take it for something else; then double-quoted.
std::string format_yaml_string(std::string_view text);

// The text in double quotes as YAML and TOML basic strings read it: tab, line feed, return, quote
// and backslash escaped, other control characters as \uXXXX in the hex case the writer uses.
enum class HexCase { kLower, kUpper };
std::string double_quoted_text(std::string_view text, HexCase hex);

}  // namespace quillbox::cli::agent
