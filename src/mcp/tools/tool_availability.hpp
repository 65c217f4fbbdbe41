// Which tools an agent may see and call: the fixed risk level and lowest tier of each tool, the
// tools an agent tier keeps from the agent, and the per-connection availability that combines
// the agent's allowed tools, its tier, what the environment can do and whether it may read
// values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "json/value.hpp"

namespace quillbox::mcp {

// "low", "medium", "high" or "critical"; "any", "standard" or "admin". Unknown tools are low
// and any.
struct ToolRiskTier {
  std::string_view risk;
  std::string_view tier;
};
ToolRiskTier tool_risk_tier(std::string_view tool);

// Whether the agent tier (compared exactly: "standard" or "read-only") keeps the tool from it.
bool tier_blocks_tool(std::optional<std::string_view> tier, std::string_view tool);

enum class ValueAccess : std::uint8_t { kUnset, kYes, kNo };

// One agent's availability facts, filled by the server setup.
struct ToolAvailabilityContext {
  std::vector<std::string> allowed_tools;  // when not empty, the only names the agent may see
  std::optional<std::string> tier;
  bool api_requests_available = false;
  bool secure_input_available = false;
  bool request_credential_available = false;
  bool totp_available = false;
  ValueAccess value_access = ValueAccess::kUnset;
};

inline constexpr std::string_view kNotAvailable = "not_available";
inline constexpr std::string_view kBlockedByAgent = "blocked_by_agent";

struct ToolUnavailable {
  std::string code;    // "not_available" or "blocked_by_agent"
  std::string reason;  // such as: Tool "run_command" requires tier "admin"

  friend bool operator==(const ToolUnavailable&, const ToolUnavailable&) = default;
};

// Nothing when the agent may use the tool; otherwise why not. The allowed-tools step matches
// names exactly (no "*", no aliases).
std::optional<ToolUnavailable> classify_tool_availability(std::string_view tool,
                                                          const ToolAvailabilityContext& context);

// {"available": [names], "unavailable": [{"code", "name", "reason"}]} over the catalog without
// its deprecated tools, in stored order; or the catalog's load error text.
Result<json::JsonValue, std::string> tool_availability_summary(
    const ToolAvailabilityContext& context);

// Whether a token's allowed-tools list lets it call the tool: "*", the name itself, or an alias
// and its canonical tool standing for each other. An empty list allows nothing. Fails with the
// catalog's load error text.
Result<bool, std::string> tool_in_allowed_list(const std::vector<std::string>& allowed,
                                               std::string_view tool);

}  // namespace quillbox::mcp
