#include "mcp/tools/tool_availability.hpp"

#include <algorithm>
#include <array>

#include "mcp/tools/catalog.hpp"

namespace quillbox::mcp {
namespace {

struct RiskRow {
  std::string_view tool;
  std::string_view risk;
  std::string_view tier;
};

constexpr std::array<RiskRow, 35> kRiskTable{{
    {"get_auth_status", "low", "any"},
    {"set_auth_method", "high", "admin"},
    {"orvanel_audit_self", "low", "any"},
    {"autotype", "high", "admin"},
    {"prepare_payment", "critical", "admin"},
    {"copy_to_clipboard", "high", "admin"},
    {"delete_entry", "critical", "admin"},
    {"orvanel_delete", "critical", "admin"},
    {"execute_api_request", "critical", "admin"},
    {"execute_with_secret", "high", "admin"},
    {"find_entries", "low", "any"},
    {"generate_password", "low", "any"},
    {"get_entry", "medium", "standard"},
    {"get_entry_value", "high", "admin"},
    {"get_entry_metadata", "medium", "standard"},
    {"health", "low", "any"},
    {"list_entries", "low", "any"},
    {"perplexity_search", "low", "any"},
    {"perplexity_ask", "low", "any"},
    {"request_credential", "critical", "admin"},
    {"run_command", "high", "admin"},
    {"sanitize_output", "low", "any"},
    {"orvanel_search", "low", "any"},
    {"search", "low", "any"},
    {"fetch", "low", "any"},
    {"secure_input", "critical", "admin"},
    {"set_entry_field", "critical", "admin"},
    {"request_share", "medium", "standard"},
    {"approve_share", "high", "admin"},
    {"revoke_share", "high", "admin"},
    {"list_shares", "low", "any"},
    {"generate_template", "medium", "standard"},
    {"generate_totp", "high", "admin"},
    {"secret_unseal", "high", "admin"},
    {"orvanel_whoami", "low", "any"},
}};

// Not derived from the risk table: the tier presets' own lists.
constexpr std::array<std::string_view, 4> kBlockedForStandard = {
    "run_command", "delete_entry", "execute_with_secret", "execute_api_request"};
constexpr std::array<std::string_view, 10> kBlockedForReadOnly = {
    "autotype",           "run_command",        "delete_entry",
    "secure_input",       "set_entry_field",    "prepare_payment",
    "copy_to_clipboard",  "request_credential", "execute_with_secret",
    "execute_api_request"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

ToolRiskTier tool_risk_tier(std::string_view tool) {
  for (const RiskRow& row : kRiskTable) {
    if (row.tool == tool) return {row.risk, row.tier};
  }
  return {"low", "any"};
}

bool tier_blocks_tool(std::optional<std::string_view> tier, std::string_view tool) {
  if (!tier) return false;
  if (*tier == "standard") return contains(kBlockedForStandard, tool);
  if (*tier == "read-only") return contains(kBlockedForReadOnly, tool);
  return false;
}

std::optional<ToolUnavailable> classify_tool_availability(std::string_view tool,
                                                          const ToolAvailabilityContext& context) {
  const auto& allowed = context.allowed_tools;
  if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), tool) == allowed.end()) {
    return ToolUnavailable{std::string(kBlockedByAgent),
                           "tool " + quoted(tool) + " is not allowed"};
  }
  bool environment_missing =
      (tool == "execute_api_request" && !context.api_requests_available) ||
      (tool == "secure_input" && !context.secure_input_available) ||
      (tool == "request_credential" && !context.request_credential_available) ||
      (tool == "generate_totp" && !context.totp_available);
  if (environment_missing) {
    return ToolUnavailable{std::string(kNotAvailable),
                           "mcp.Tool is not available in the current environment"};
  }
  std::optional<std::string_view> tier;
  if (context.tier) tier = *context.tier;
  if (tier_blocks_tool(tier, tool)) {
    std::string_view needed = tier == "read-only" ? "standard" : "admin";
    return ToolUnavailable{std::string(kBlockedByAgent),
                           "Tool " + quoted(tool) + " requires tier " + quoted(needed)};
  }
  if (tool == "get_entry_value") {
    bool allowed_value =
        context.value_access == ValueAccess::kYes || (context.value_access == ValueAccess::kUnset &&
                                                      (!context.tier || *context.tier == "admin"));
    if (!allowed_value) {
      return ToolUnavailable{std::string(kBlockedByAgent),
                             R"(Tool "get_entry_value" requires tier "standard")"};
    }
  }
  return std::nullopt;
}

Result<json::JsonValue, std::string> tool_availability_summary(
    const ToolAvailabilityContext& context) {
  const ToolCatalog& catalog = *TRY(load_tool_catalog());
  json::JsonArray available;
  json::JsonArray unavailable;
  for (const ToolDefinition& tool : catalog) {
    if (tool.deprecated.value_or(false)) continue;
    if (auto why = classify_tool_availability(tool.name, context)) {
      json::JsonObject entry;
      entry.append_unchecked("code", why->code);
      entry.append_unchecked("name", tool.name);
      entry.append_unchecked("reason", why->reason);
      unavailable.emplace_back(std::move(entry));
    } else {
      available.emplace_back(tool.name);
    }
  }
  json::JsonObject summary;
  summary.append_unchecked("available", std::move(available));
  summary.append_unchecked("unavailable", std::move(unavailable));
  return json::JsonValue(std::move(summary));
}

Result<bool, std::string> tool_in_allowed_list(const std::vector<std::string>& allowed,
                                               std::string_view tool) {
  auto listed = [&](std::string_view name) {
    return std::find(allowed.begin(), allowed.end(), name) != allowed.end();
  };
  if (listed("*") || listed(tool)) return true;
  const ToolCatalog& catalog = *TRY(load_tool_catalog());
  const ToolDefinition* definition = find_tool(catalog, tool);
  if (!definition) return false;
  std::string_view canonical = definition->alias_for ? *definition->alias_for : tool;
  if (listed(canonical)) return true;
  for (const ToolDefinition& other : catalog) {
    if (other.alias_for && *other.alias_for == canonical && listed(other.name)) return true;
  }
  return false;
}

}  // namespace quillbox::mcp
