// Placing the program's MCP server entry under a tool's servers key in the tool's own client
// configuration file. JSON and YAML files are read whole into the value tree, changed and written
// back from it (their comments and layout are not kept); TOML files keep every line outside the
// managed table (toml_writer.hpp). The file is checked, parsed and rendered before anything is
// written, and replaced whole, so a failure leaves it as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// Block YAML as the program writes all YAML: four spaces per level, sequences indented under
// their key, and a text quoted wherever a YAML 1.1 or 1.2 reader would take it for something else.
std::string render_config_yaml(const ConfigTable& root);

// Whether the program's server entry starts or reaches this agent of this vault: the HTTP entry
// by its "X-Orvanel-Agent" header; the stdio entry (opencode's command list too) by "--agent" and
// the name among its arguments, and by its "--vault" value, or, without one, by
// `bare_run_opens_vault`.
bool entry_serves_agent(const AgentConfigValue& entry, std::string_view agent,
                        std::string_view vault_dir, bool bare_run_opens_vault);

// What taking the program's server entry out of a tool's file would do. Nothing is written: the
// caller backs up `original` and then replaces the file with `rendered`.
struct EntryRemoval {
  enum class Outcome : std::uint8_t {
    kAbsent,   // no file, or no entry under the servers key
    kForeign,  // an entry of that name that does not serve the agent
    kRemoved,  // `rendered` is the file without the entry
  };
  Outcome outcome = Outcome::kAbsent;
  std::string original;
  std::string rendered;
};

// Reads and parses the file as update_agent_mcp_config does (with its failure texts) and renders
// it without root[S][E]; everything else stays (every TOML line outside the managed table byte
// for byte). "cannot safely remove managed entry {}: ..." when a TOML file defines the entry in a
// way the line-based edit cannot take out whole.
Result<EntryRemoval, std::string> plan_agent_mcp_entry_removal(
    const std::string& path, const AgentInstallTarget& target, std::string_view agent,
    std::string_view vault_dir, bool bare_run_opens_vault, FileOps& ops = real_file_ops());

}  // namespace quillbox::cli::agent
