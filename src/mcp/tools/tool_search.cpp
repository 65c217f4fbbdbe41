#include "mcp/tools/tool_search.hpp"

#include "base/unicode_case.hpp"
#include "json/writer.hpp"
#include "mcp/tools/catalog.hpp"
#include "mcp/tools/tool_availability.hpp"
#include "mcp/tools/tool_table.hpp"

namespace quillbox::mcp {

std::optional<std::string_view> tool_cli_alternative(std::string_view tool) {
  const ToolRow* row = find_tool_row(tool);
  if (!row || row->cli_alternative.empty()) return std::nullopt;
  return row->cli_alternative;
}

Result<std::string, std::string> cli_usage_hint(std::string_view intent,
                                                std::optional<std::string_view> return_mode) {
  std::string needle = lower_case_text(intent);
  const ToolCatalog& catalog = *TRY(load_tool_catalog());
  bool names_only = return_mode == "names";
  json::JsonWriter w(json::JsonEscaping::kStandard);
  w.begin_array();
  for (const ToolDefinition& tool : catalog) {
    if (tool.deprecated.value_or(false)) continue;
    if (lower_case_text(tool.name).find(needle) == std::string::npos &&
        lower_case_text(tool.description).find(needle) == std::string::npos) {
      continue;
    }
    if (names_only) {
      w.string(tool.name);
      continue;
    }
    ToolRiskTier risk = tool_risk_tier(tool.name);
    w.begin_object();
    w.key("name");
    w.string(tool.name);
    w.key("description");
    w.string(tool.description);
    w.key("input_schema");
    w.value(tool.input_schema, json::MemberOrder::kSorted);
    w.key("risk_level");
    w.string(risk.risk);
    if (auto command = tool_cli_alternative(tool.name)) {
      w.key("cli_alternative");
      w.string(*command);
    }
    w.key("tier_required");
    w.string(risk.tier);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

}  // namespace quillbox::mcp
