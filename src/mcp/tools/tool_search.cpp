#include "mcp/tools/tool_search.hpp"

#include <array>
#include <utility>

#include "base/unicode_case.hpp"
#include "json/writer.hpp"
#include "mcp/tools/catalog.hpp"
#include "mcp/tools/tool_availability.hpp"

namespace quillbox::mcp {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kCliAlternatives{{
    {"health", "quillbox mcp --stdio (health is automatic)"},
    {"autotype", "quillbox get <path>.password --autotype"},
    {"get_entry", "quillbox get <path>"},
    {"get_entry_value", "quillbox get <path>"},
    {"get_entry_metadata", "quillbox get <path>"},
    {"run_command", "quillbox run --env KEY=path.field -- <command>"},
    {"list_entries", "quillbox list [prefix]"},
    {"find_entries", "quillbox find <query>"},
    {"delete_entry", "quillbox delete <path>"},
    {"generate_totp", "quillbox get <path> --totp"},
    {"set_entry_field", "quillbox set <path>.<field> --value <value>"},
    {"generate_password", "quillbox generate --length N --symbols"},
    {"copy_to_clipboard", "quillbox get <path>.password --clip"},
}};

}  // namespace

std::optional<std::string_view> tool_cli_alternative(std::string_view tool) {
  for (const auto& [name, command] : kCliAlternatives) {
    if (name == tool) return command;
  }
  return std::nullopt;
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
