// Agent profiles: what one AI agent may reach and do, kept under "agents.<name>" in a vault's
// "config.yaml". Three tier names ("admin", "standard", "read-only") name permission presets;
// six built-in profiles are part of the default configuration.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "core/config_duration.hpp"
#include "core/config_error.hpp"
#include "yaml/value.hpp"

namespace quillbox::core {

// Fields in the file's declared order; map keys in byte order.
struct AgentProfile {
  std::optional<std::string> tier;           // a tier name or any other text
  std::optional<std::string> approval_mode;  // "none", "deny", "prompt" (validation: "auto")
  std::vector<std::string> allowed_paths;    // entry-path glob patterns
  std::vector<std::string> redact_fields;
  std::map<std::string, std::vector<std::string>> per_tool_redact_fields;
  bool can_write = false;
  bool can_run_commands = false;
  bool can_manage_config = false;
  bool can_use_clipboard = false;
  bool can_use_autotype = false;
  bool can_read_values = false;
  bool expose_value_tools = false;
  bool auto_unseal = false;
  bool require_approval = false;  // older form of the approval setting
  ConfigDuration approval_timeout;
  std::vector<std::string> allowed_tools;
  std::int64_t max_reads_per_hour = 0;
  std::int64_t max_reads_per_day = 0;
  std::int64_t max_secrets_in_session = 0;
  std::map<std::string, std::vector<std::string>> dynamic_providers;
  std::vector<std::string> allowed_env_vars;
  std::vector<std::string> allowed_executables;
  std::string prompt_injection_mode;  // "off", "log-only", "wrap", "deny" or empty
  std::string skill_path;             // may begin with "~"
  std::string skill_version;
  bool expose_payment_values = false;
  std::optional<std::string> payment_policy;  // a name under "paymentPolicies"
  // "approvalTimeout" was written and came to zero or less; the writer then writes "0s" so that
  // a built-in profile's 5 minutes do not come back.
  bool approval_timeout_explicit_zero = false;

  friend bool operator==(const AgentProfile&, const AgentProfile&) = default;
};

using AgentProfiles = std::map<std::string, AgentProfile>;

inline constexpr std::string_view kTierAdmin = "admin";
inline constexpr std::string_view kTierStandard = "standard";
inline constexpr std::string_view kTierReadOnly = "read-only";

// A tier's preset. The booleans are, in order: canWrite, canRunCommands, canManageConfig,
// canUseClipboard, canUseAutotype, canReadValues, exposeValueTools, autoUnseal, requireApproval.
struct AgentTierDefaults {
  std::string approval_mode;
  std::optional<std::vector<std::string>> allowed_executables;  // only "standard" gives a list
  bool can_write = false;
  bool can_run_commands = false;
  bool can_manage_config = false;
  bool can_use_clipboard = false;
  bool can_use_autotype = false;
  bool can_read_values = false;
  bool expose_value_tools = false;
  bool auto_unseal = false;
  bool require_approval = false;
};

// The preset of "admin", "standard" or "read-only" (compared exactly); nothing for any other
// text ("safe", "Admin", the empty text).
std::optional<AgentTierDefaults> agent_tier_defaults(std::string_view tier);

// For a tier name: overwrites the nine booleans and the approval mode with the preset's, and the
// allowed executables when the preset gives a list; "tier" itself is left alone. True when the
// text names a tier; otherwise nothing changes.
bool apply_agent_tier_defaults(AgentProfile& profile, std::string_view tier);

// The six profiles of the default configuration.
inline constexpr std::array<std::string_view, 6> kBuiltinAgentNames = {
    "default", "claude-code", "codex", "hermes", "openclaw", "opencode"};
bool is_builtin_agent_name(std::string_view name);
// Built afresh on every call.
AgentProfiles builtin_agent_profiles();

// The built-in profiles' approval timeout.
inline constexpr ConfigDuration kBuiltinApprovalTimeout = ConfigDuration::from_seconds(300);

// The profile given to a default agent the configuration does not define: "approvalMode" "deny"
// and every other field fresh ("exposeValueTools" false, no tier).
AgentProfile default_agent_profile();

// Reads the normalized value of "agents" into the map, which already holds the built-in
// profiles: a profile written for a built-in name starts from a copy of it, the tier preset is
// applied next, and the keys written in the file last. A value that is not a mapping changes
// nothing. Type mismatches fail as Invalid ("{key} must be a boolean").
Result<void, ConfigError> parse_agents_section(AgentProfiles& agents, const yaml::Value& value);

}  // namespace quillbox::core
