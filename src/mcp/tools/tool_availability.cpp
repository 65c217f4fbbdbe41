#include "mcp/tools/tool_availability.hpp"

#include <algorithm>

#include "mcp/tools/catalog.hpp"
#include "mcp/tools/tool_table.hpp"

namespace quillbox::mcp {
namespace {

bool environment_offers(ToolEnvironment needed, const ToolAvailabilityContext& context) {
  switch (needed) {
    case ToolEnvironment::kAlways:
      return true;
    case ToolEnvironment::kApiRequests:
      return context.api_requests_available;
    case ToolEnvironment::kSecureInput:
      return context.secure_input_available;
    case ToolEnvironment::kRequestCredential:
      return context.request_credential_available;
    case ToolEnvironment::kTotp:
      return context.totp_available;
  }
  return true;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

ToolRiskTier tool_risk_tier(std::string_view tool) {
  const ToolRow* row = find_tool_row(tool);
  if (!row) return {"low", "any"};
  return {row->risk, row->tier};
}

bool tier_blocks_tool(std::optional<std::string_view> tier, std::string_view tool) {
  if (!tier) return false;
  const ToolRow* row = find_tool_row(tool);
  if (!row) return false;
  if (*tier == "standard") return row->blocked_for_standard;
  if (*tier == "read-only") return row->blocked_for_read_only;
  return false;
}

std::optional<ToolUnavailable> classify_tool_availability(std::string_view tool,
                                                          const ToolAvailabilityContext& context) {
  const auto& allowed = context.allowed_tools;
  if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), tool) == allowed.end()) {
    return ToolUnavailable{std::string(kBlockedByAgent),
                           "tool " + quoted(tool) + " is not allowed"};
  }
  const ToolRow* row = find_tool_row(tool);
  if (row && !environment_offers(row->environment, context)) {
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
  if (row && row->needs_value_access) {
    bool allowed_value =
        context.value_access == ValueAccess::kYes || (context.value_access == ValueAccess::kUnset &&
                                                      (!context.tier || *context.tier == "admin"));
    if (!allowed_value) {
      return ToolUnavailable{std::string(kBlockedByAgent),
                             "Tool " + quoted(tool) + " requires tier \"standard\""};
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
  const ToolRow* row = find_tool_row(tool);
  if (!row) return false;
  std::string_view canonical = canonical_tool_row(*row).name;
  if (listed(canonical)) return true;
  for (const ToolRow& other : tool_rows()) {
    if (other.alias_for == canonical && listed(other.name)) return true;
  }
  return false;
}

}  // namespace quillbox::mcp
