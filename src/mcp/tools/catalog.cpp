#include "mcp/tools/catalog.hpp"

#include <algorithm>

#include "base/hex.hpp"
#include "base/secret.hpp"
#include "crypto/hash.hpp"
#include "json/go_json.hpp"
#include "json/reader.hpp"
#include "json/record_reader.hpp"
#include "mcp/tools/tool_table.hpp"

namespace quillbox::mcp {
namespace {

constexpr json::RecordFields<8> kToolFields{
    .names = {"name", "description", "inputSchema", "readOnlyHint", "destructiveHint", "deprecated",
              "aliasFor", "capabilities"},
    .optional = {false, false, false, true, true, true, true, true},
};

Result<void, json::JsonError> read_tool_member(json::JsonReader& r, std::size_t index,
                                               ToolDefinition& tool) {
  switch (index) {
    case 0:
      tool.name = TRY(json::read_typed_string(r));
      return {};
    case 1:
      tool.description = TRY(json::read_typed_string(r));
      return {};
    case 2:
      tool.input_schema = TRY(json::read_json_value(r));
      return {};
    case 3:
      tool.read_only_hint = TRY(json::read_typed_bool(r));
      return {};
    case 4:
      tool.destructive_hint = TRY(json::read_typed_bool(r));
      return {};
    case 5:
      tool.deprecated = TRY(json::read_typed_bool(r));
      return {};
    case 6:
      tool.alias_for = TRY(json::read_typed_string(r));
      return {};
    default:
      tool.capabilities = TRY(json::read_json_value(r));
      return {};
  }
}

Result<ToolCatalog, json::JsonError> read_catalog(std::string_view text) {
  json::JsonReader r(text);
  if (TRY(r.peek_kind()) != json::JsonKind::kArray) {
    return unexpected(json::type_error_at_next(r, "a sequence"));
  }
  ToolCatalog catalog;
  TRY(r.begin_array());
  for (bool first = true; TRY(r.has_next_element(first));) {
    ToolDefinition tool;
    TRY(json::read_record(
        r, "struct ToolDefinition", kToolFields,
        [&](json::JsonReader& v, std::size_t i) { return read_tool_member(v, i, tool); }));
    catalog.push_back(std::move(tool));
  }
  TRY(r.end_array());
  TRY(r.finish());
  return catalog;
}

}  // namespace

Result<ToolCatalog, std::string> parse_tool_catalog(std::string_view text) {
  auto catalog = read_catalog(text);
  if (!catalog) return unexpected(catalog.error().text());
  return std::move(*catalog);
}

Result<ToolDefinition, std::string> tool_definition(const ToolRow& row) {
  ToolDefinition tool;
  tool.name = std::string(row.name);
  tool.description = std::string(row.description);
  auto schema = json::parse_json(row.input_schema);
  if (!schema) return unexpected(std::string(row.name) + ": " + schema.error().text());
  tool.input_schema = std::move(*schema);
  tool.read_only_hint = row.read_only_hint;
  tool.destructive_hint = row.destructive_hint;
  if (row.deprecated) tool.deprecated = true;
  if (!row.alias_for.empty()) tool.alias_for = std::string(row.alias_for);
  if (!row.capabilities.empty()) {
    auto capabilities = json::parse_json(row.capabilities);
    if (!capabilities)
      return unexpected(std::string(row.name) + ": " + capabilities.error().text());
    tool.capabilities = std::move(*capabilities);
  }
  return tool;
}

Result<const ToolCatalog*, std::string> load_tool_catalog() {
  static const Result<ToolCatalog, std::string> catalog = []() -> Result<ToolCatalog, std::string> {
    ToolCatalog out;
    out.reserve(tool_rows().size());
    for (const ToolRow& row : tool_rows()) out.push_back(TRY(tool_definition(row)));
    return out;
  }();
  if (!catalog) return unexpected(catalog.error());
  return &*catalog;
}

const ToolDefinition* find_tool(const ToolCatalog& catalog, std::string_view name) {
  for (const ToolDefinition& tool : catalog) {
    if (tool.name == name) return &tool;
  }
  return nullptr;
}

std::string tool_registry_line(const ToolDefinition& tool) {
  std::string line = tool.name;
  line += '|';
  line += tool.description;
  line += '|';
  json::write_go_json_schema_value(tool.input_schema, line);
  line += tool.read_only_hint.value_or(false) ? "|true" : "|false";
  line += tool.destructive_hint.value_or(false) ? "|true\n" : "|false\n";
  return line;
}

std::string compute_tool_registry_hash(const ToolCatalog& catalog) {
  std::vector<const ToolDefinition*> sorted;
  sorted.reserve(catalog.size());
  for (const ToolDefinition& tool : catalog) sorted.push_back(&tool);
  std::stable_sort(
      sorted.begin(), sorted.end(),
      [](const ToolDefinition* a, const ToolDefinition* b) { return a->name < b->name; });
  crypto::Sha256 hash;
  for (const ToolDefinition* tool : sorted) {
    std::string line = tool_registry_line(*tool);
    hash.update(quillbox::as_bytes(std::string_view(line)));
  }
  return hex_encode(hash.finish());
}

Result<std::string, std::string> tool_registry_hash() {
  static const Result<std::string, std::string> hash = []() -> Result<std::string, std::string> {
    const ToolCatalog& catalog = *TRY(load_tool_catalog());
    return compute_tool_registry_hash(catalog);
  }();
  return hash;
}

bool is_core_tool(std::string_view name) {
  const ToolRow* row = find_tool_row(name);
  return row && row->core;
}

std::optional<json::JsonValue> write_tools_list(const ToolDefinition& tool,
                                                const ToolAvailabilityContext& context,
                                                bool include_all) {
  if (classify_tool_availability(tool.name, context)) return std::nullopt;
  const ToolRow* row = find_tool_row(tool.name);
  if (!include_all && !(row && row->core)) return std::nullopt;
  json::JsonValue schema = tool.input_schema;
  if (row && !row->value_only_property.empty() && context.value_access == ValueAccess::kNo &&
      schema.is_object()) {
    if (json::JsonValue* properties = schema.as_object().find("properties");
        properties && properties->is_object()) {
      properties->as_object().erase(row->value_only_property);
    }
  }
  json::JsonObject entry;
  if (tool.alias_for) entry.append_unchecked("aliasFor", *tool.alias_for);
  if (tool.capabilities) entry.append_unchecked("capabilities", *tool.capabilities);
  if (tool.deprecated) entry.append_unchecked("deprecated", *tool.deprecated);
  entry.append_unchecked("description", tool.description);
  if (tool.destructive_hint) entry.append_unchecked("destructiveHint", *tool.destructive_hint);
  entry.append_unchecked("inputSchema", std::move(schema));
  entry.append_unchecked("name", tool.name);
  if (tool.read_only_hint) entry.append_unchecked("readOnlyHint", *tool.read_only_hint);
  return json::JsonValue(std::move(entry));
}

}  // namespace quillbox::mcp
