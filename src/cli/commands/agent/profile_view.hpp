// The display form of one agent profile (the mapping under "agents" → name in "config.yaml"):
// 27 keys in a fixed order, each present only where the user wrote it or where the tier presets
// or the agent's built-in status make the value meaningful. Also the readers of the raw mapping
// as written and of an edited mapping, and the replacement of one agent's section.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "core/agent_profile.hpp"
#include "yaml/value.hpp"

namespace quillbox::cli {

// Raw YAML values by key, in byte order of the keys.
using RawProfileSection = std::map<std::string, yaml::Value>;
using ProfileListMap = std::map<std::string, std::vector<std::string>>;

struct ProfileView {
  std::string name;  // the JSON form's "Name" only
  std::optional<std::string> tier;
  std::optional<std::string> approval_mode;
  std::optional<std::vector<std::string>> allowed_paths;
  std::optional<std::vector<std::string>> redact_fields;
  std::optional<ProfileListMap> per_tool_redact_fields;
  std::optional<bool> can_write;
  std::optional<bool> can_run_commands;
  std::optional<bool> can_manage_config;
  std::optional<bool> can_use_clipboard;
  std::optional<bool> can_use_autotype;
  std::optional<bool> can_read_values;
  std::optional<bool> expose_value_tools;
  std::optional<bool> auto_unseal;
  std::optional<bool> require_approval;
  std::optional<core::ConfigDuration> approval_timeout;
  std::optional<std::vector<std::string>> allowed_tools;
  std::optional<std::int64_t> max_reads_per_hour;
  std::optional<std::int64_t> max_reads_per_day;
  std::optional<std::int64_t> max_secrets_in_session;
  std::optional<ProfileListMap> dynamic_providers;
  std::optional<std::vector<std::string>> allowed_env_vars;
  std::optional<std::vector<std::string>> allowed_executables;
  std::optional<std::string> prompt_injection_mode;
  std::optional<std::string> skill_path;
  std::optional<std::string> skill_version;
  std::optional<bool> expose_payment_values;
  std::optional<std::string> payment_policy;
};

ProfileView build_profile_view(std::string_view name, const core::AgentProfile& profile,
                               const std::optional<RawProfileSection>& raw);

// The view of an edited mapping: as above, then the 21 scalar keys the mapping does not write
// are dropped, so that a preview shows what the user wrote.
ProfileView explicit_profile_view(std::string_view name, const core::AgentProfile& profile,
                                  const std::optional<RawProfileSection>& edited);

// Block YAML, keys in the fixed order, sequence items at their key's column; ends with a line
// feed. Callers pass it through indent_yaml_sequences.
std::string render_agent_profile_yaml(const ProfileView& view);

// Moves every sequence item (and its block scalar's lines) two columns right of its key.
std::string indent_yaml_sequences(std::string_view text);

// The JSON form: "Name" and all 29 members, unset ones null, Go's HTML-safe escapes; no final
// line feed.
std::string render_agent_profile_json(const ProfileView& view);

// "90.250000000s", "1h0m0s", "5m0s", "3661s": valid duration texts that read back the same.
std::string format_go_whole_seconds(std::uint64_t seconds, std::uint32_t nanos);

// The agent's mapping in the configuration text, or nothing when there is none. Errors
// "load config: {}", "agent profile field name must be a string".
Result<std::optional<RawProfileSection>, std::string> read_raw_agent_section(
    std::string_view config_text, std::string_view agent);

// An edited value as a mapping. Errors "invalid YAML in edited profile: profile must be a
// mapping", "invalid YAML in edited profile: field name must be a string".
Result<RawProfileSection, std::string> read_profile_mapping(const yaml::Value& value);

// A map of text lists; nothing for any other shape.
std::optional<ProfileListMap> read_profile_yaml_value(const yaml::Value& value);

// Puts `section` in place of the agent's value, keeping the document's key order. Errors
// "extract agent section: no agents section found in config", "extract agent section: agent {}
// not found in config".
Result<void, std::string> replace_agent_section(yaml::Value& document, std::string_view agent,
                                                yaml::Value section);

}  // namespace quillbox::cli
