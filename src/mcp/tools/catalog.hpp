// The tool catalog: the tools the MCP server offers as tools/list shows them, built once per
// process from the rows of the tool table (tool_table.hpp); the tool registry hash derived from
// it (tokens record it when they are issued, and a tool call compares it with the current one);
// and the tools/list entries of one agent.
//
//   const ToolCatalog& tools = *TRY(load_tool_catalog());
//   for (const ToolDefinition& tool : tools)
//     if (auto entry = write_tools_list(tool, context, include_all)) ...
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "json/value.hpp"
#include "mcp/tools/tool_availability.hpp"

namespace quillbox::mcp {

struct ToolDefinition {
  std::string name;
  std::string description;
  json::JsonValue input_schema;  // {"properties": {...}, "required": [...], "type": "object"}
  std::optional<bool> read_only_hint;
  std::optional<bool> destructive_hint;
  std::optional<bool> deprecated;
  std::optional<std::string> alias_for;         // the tool a deprecated alias stands for
  std::optional<json::JsonValue> capabilities;  // requires_tty, requires_gui, alternatives
};

using ToolCatalog = std::vector<ToolDefinition>;

// A catalog text (tools/list's "tools" array) read as an array of ToolDefinition objects: "name",
// "description" and "inputSchema" required, a member given twice refused; the reader's text ("...
// at line {} column {}") on failure.
Result<ToolCatalog, std::string> parse_tool_catalog(std::string_view text);

// The built-in catalog, built from the tool table on first use; every caller (of any thread)
// shares the same result, the list in the table's order or the load error text (a row whose
// JSON does not parse).
Result<const ToolCatalog*, std::string> load_tool_catalog();

// The entry of that exact name (an alias is an entry of its own), or null.
const ToolDefinition* find_tool(const ToolCatalog& catalog, std::string_view name);

// The registry-hash line of a tool: "{name}|{description}|{schema}|{readOnly}|{destructive}\n"
// with the schema in write_go_json_schema_value's canonical form and absent hints as "false".
std::string tool_registry_line(const ToolDefinition& tool);

// SHA-256 over the registry lines of every tool (deprecated ones too) sorted by name, as 64
// lower-case hexadecimal digits. Deprecation, aliases and capabilities take no part.
std::string compute_tool_registry_hash(const ToolCatalog& catalog);

// The built-in catalog's hash, computed once; or the catalog's load error text.
Result<std::string, std::string> tool_registry_hash();

// The tools listed when the client does not ask for all of them.
bool is_core_tool(std::string_view name);

// The tools/list entry of one tool for one agent, or nothing when the tool is unavailable to it
// or (without include_all) outside the core set. get_entry loses its "include_value" parameter
// for an agent that may not read values.
std::optional<json::JsonValue> write_tools_list(const ToolDefinition& tool,
                                                const ToolAvailabilityContext& context,
                                                bool include_all);

}  // namespace quillbox::mcp
