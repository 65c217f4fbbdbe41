#include "core/agent_profile.hpp"

#include <algorithm>

#include "core/config_values.hpp"

namespace quillbox::core {
namespace {

struct BuiltinAgent {
  std::string_view name;
  std::string_view skill_path;
  bool can_write;
  bool can_run_commands;
};

constexpr BuiltinAgent kBuiltinAgents[] = {
    {"default", "", false, false},
    {"claude-code", "~/.claude/skills/quillbox/SKILL.md", true, true},
    {"codex", "~/.codex/skills/quillbox/AGENTS.md", false, true},
    {"hermes", "~/.hermes/skills/quillbox/SKILL.md", true, true},
    {"openclaw", "~/.openclaw/skills/quillbox/SKILL.md", true, true},
    {"opencode", "~/.opencode/skills/quillbox/SKILL.md", false, true},
};

// The profile's booleans in the order the file's readers take them.
struct BoolKey {
  std::string_view key;
  bool AgentProfile::*field;
};
constexpr BoolKey kBoolKeys[] = {
    {"canWrite", &AgentProfile::can_write},
    {"canRunCommands", &AgentProfile::can_run_commands},
    {"canManageConfig", &AgentProfile::can_manage_config},
    {"canUseClipboard", &AgentProfile::can_use_clipboard},
    {"canUseAutotype", &AgentProfile::can_use_autotype},
    {"canReadValues", &AgentProfile::can_read_values},
    {"exposeValueTools", &AgentProfile::expose_value_tools},
    {"exposePaymentValues", &AgentProfile::expose_payment_values},
    {"autoUnseal", &AgentProfile::auto_unseal},
    {"requireApproval", &AgentProfile::require_approval},
};

struct IntKey {
  std::string_view key;
  std::int64_t AgentProfile::*field;
};
constexpr IntKey kIntKeys[] = {
    {"max_reads_per_hour", &AgentProfile::max_reads_per_hour},
    {"max_reads_per_day", &AgentProfile::max_reads_per_day},
    {"max_secrets_in_session", &AgentProfile::max_secrets_in_session},
};

struct TextKey {
  std::string_view key;
  std::string AgentProfile::*field;
};
constexpr TextKey kTextKeys[] = {
    {"promptInjectionMode", &AgentProfile::prompt_injection_mode},
    {"skillPath", &AgentProfile::skill_path},
    {"skillVersion", &AgentProfile::skill_version},
};

ConfigError must_be(std::string_view key, std::string_view what) {
  return ConfigError::invalid(std::string(key) + " must be " + std::string(what));
}

bool is_given_non_null(const yaml::Value* value) {
  return value != nullptr && !value->untagged().is_null();
}

// Entries with text keys, in document order; the key record under the null key is no entry.
template <class Fn>
Result<void, ConfigError> for_each_text_entry(const yaml::Value& mapping, Fn&& fn) {
  for (std::size_t i = 0; i < mapping.entry_count(); ++i) {
    const yaml::Value& key = mapping.key_at(i).untagged();
    if (key.is_string()) TRY(fn(key.text(), mapping.value_at(i)));
  }
  return {};
}

// Null changes nothing; a text is stored.
Result<std::optional<std::string>, ConfigError> optional_text(const yaml::Value* value,
                                                              std::string_view key) {
  if (value == nullptr || value->untagged().is_null()) return std::optional<std::string>();
  if (!value->untagged().is_string()) return unexpected(must_be(key, "a string"));
  return std::optional<std::string>(value->untagged().text());
}

Result<void, ConfigError> read_list_keys(AgentProfile& profile, const yaml::Value& body) {
  if (const yaml::Value* v = yaml_get_given(body, "allowedPaths")) {
    profile.allowed_paths = TRY(read_config_string_list(*v, "allowedPaths"));
  }
  if (const yaml::Value* v = yaml_get_given(body, "redactFields")) {
    profile.redact_fields = TRY(read_config_string_list(*v, "redactFields"));
  }
  const yaml::Value* per_tool = yaml_get_given(body, "perToolRedactFields");
  if (per_tool != nullptr && per_tool->untagged().is_mapping()) {
    // Appends: a copied built-in profile's lists grow rather than being replaced.
    TRY(for_each_text_entry(
        per_tool->untagged(),
        [&](const std::string& tool, const yaml::Value& fields) -> Result<void, ConfigError> {
          auto more = TRY(read_config_string_list(fields, "perToolRedactFields"));
          auto& list = profile.per_tool_redact_fields[tool];
          list.insert(list.end(), more.begin(), more.end());
          return {};
        }));
  }
  return {};
}

Result<void, ConfigError> read_scalar_keys(AgentProfile& profile, const yaml::Value& body) {
  for (const BoolKey& k : kBoolKeys) {
    const yaml::Value* v = yaml_get(body, k.key);
    if (v == nullptr || v->untagged().is_null()) continue;
    if (v->untagged().kind() != yaml::Value::Kind::Bool)
      return unexpected(must_be(k.key, "a boolean"));
    profile.*k.field = v->untagged().as_bool();
  }
  if (const yaml::Value* v = yaml_get(body, "approvalTimeout"); is_given_non_null(v)) {
    std::optional<std::int64_t> nanos = yaml_int64(*v);
    if (!nanos) return unexpected(must_be("approvalTimeout", "a duration"));
    profile.approval_timeout = ConfigDuration::from_nanos(*nanos);
    profile.approval_timeout_explicit_zero = *nanos <= 0;
  }
  if (const yaml::Value* v = yaml_get_given(body, "allowed_tools"); is_given_non_null(v)) {
    profile.allowed_tools = TRY(read_config_string_list(*v, "allowed_tools"));
  }
  for (const IntKey& k : kIntKeys) {
    const yaml::Value* v = yaml_get(body, k.key);
    if (v == nullptr || v->untagged().is_null()) continue;
    std::optional<std::int64_t> n = yaml_int64(*v);
    if (!n) return unexpected(must_be(k.key, "an integer"));
    profile.*k.field = *n;
  }
  const yaml::Value* providers = yaml_get_given(body, "dynamicProviders");
  if (providers != nullptr && providers->untagged().is_mapping()) {
    std::map<std::string, std::vector<std::string>> collected;
    TRY(for_each_text_entry(
        providers->untagged(),
        [&](const std::string& name, const yaml::Value& items) -> Result<void, ConfigError> {
          collected[name] = TRY(read_config_string_list(items, "dynamicProviders"));
          return {};
        }));
    profile.dynamic_providers = std::move(collected);
  }
  if (const yaml::Value* v = yaml_get_given(body, "allowedEnvVars"); is_given_non_null(v)) {
    profile.allowed_env_vars = TRY(read_config_string_list(*v, "allowedEnvVars"));
  }
  if (const yaml::Value* v = yaml_get_given(body, "allowedExecutables"); is_given_non_null(v)) {
    profile.allowed_executables = TRY(read_config_string_list(*v, "allowedExecutables"));
  }
  for (const TextKey& k : kTextKeys) {
    if (auto text = TRY(optional_text(yaml_get(body, k.key), k.key))) profile.*k.field = *text;
  }
  if (auto text = TRY(optional_text(yaml_get(body, "paymentPolicy"), "paymentPolicy"))) {
    profile.payment_policy = std::move(text);
  }
  return {};
}

// One profile: the starting point (a copy of the built-in profile or a fresh one), the tier
// preset, then every key written, so that what the file says always wins over the preset.
Result<void, ConfigError> read_profile(AgentProfile& profile, const yaml::Value& body) {
  const yaml::Value* tier = yaml_get_given(body, "tier");
  if (tier == nullptr && yaml_get_given(body, "exposeValueTools") == nullptr) {
    profile.expose_value_tools = true;
  }
  if (auto text = TRY(optional_text(tier, "tier"))) {
    apply_agent_tier_defaults(profile, *text);
    profile.tier = std::move(text);
  }
  const yaml::Value* approval = yaml_get_given(body, "approvalMode");
  if (approval != nullptr) {
    if (approval->untagged().is_null()) {
      profile.approval_mode.reset();
    } else {
      profile.approval_mode = TRY(optional_text(approval, "approvalMode"));
    }
  }
  TRY(read_list_keys(profile, body));
  TRY(read_scalar_keys(profile, body));
  const yaml::Value* require = yaml_get_given(body, "requireApproval");
  if (approval == nullptr && is_given_non_null(require)) {
    profile.approval_mode = profile.require_approval ? "prompt" : "none";
  }
  return {};
}

}  // namespace

std::optional<AgentTierDefaults> agent_tier_defaults(std::string_view tier) {
  AgentTierDefaults d;
  if (tier == kTierAdmin) {
    d.approval_mode = "prompt";
    d.can_write = d.can_run_commands = d.can_manage_config = d.can_use_clipboard =
        d.can_use_autotype = d.can_read_values = d.expose_value_tools = d.auto_unseal =
            d.require_approval = true;
    return d;
  }
  if (tier == kTierStandard) {
    d.approval_mode = "prompt";
    d.allowed_executables = std::vector<std::string>{
        "curl", "git", "terraform", "npm", "node", "python", "python3", "docker", "kubectl"};
    d.can_use_clipboard = d.can_use_autotype = d.can_read_values = d.require_approval = true;
    return d;
  }
  if (tier == kTierReadOnly) {
    d.approval_mode = "deny";
    return d;
  }
  return std::nullopt;
}

bool apply_agent_tier_defaults(AgentProfile& profile, std::string_view tier) {
  std::optional<AgentTierDefaults> d = agent_tier_defaults(tier);
  if (!d) return false;
  profile.can_write = d->can_write;
  profile.can_run_commands = d->can_run_commands;
  profile.can_manage_config = d->can_manage_config;
  profile.can_use_clipboard = d->can_use_clipboard;
  profile.can_use_autotype = d->can_use_autotype;
  profile.can_read_values = d->can_read_values;
  profile.expose_value_tools = d->expose_value_tools;
  profile.auto_unseal = d->auto_unseal;
  profile.require_approval = d->require_approval;
  profile.approval_mode = std::move(d->approval_mode);
  if (d->allowed_executables) profile.allowed_executables = std::move(*d->allowed_executables);
  return true;
}

bool is_builtin_agent_name(std::string_view name) {
  return std::find(kBuiltinAgentNames.begin(), kBuiltinAgentNames.end(), name) !=
         kBuiltinAgentNames.end();
}

AgentProfiles builtin_agent_profiles() {
  AgentProfiles profiles;
  for (const BuiltinAgent& b : kBuiltinAgents) {
    AgentProfile p;
    p.approval_mode = "deny";
    p.prompt_injection_mode = "off";
    p.approval_timeout = kBuiltinApprovalTimeout;
    p.expose_value_tools = true;
    p.skill_path = std::string(b.skill_path);
    p.can_write = b.can_write;
    p.can_run_commands = b.can_run_commands;
    profiles.emplace(std::string(b.name), std::move(p));
  }
  return profiles;
}

AgentProfile default_agent_profile() {
  AgentProfile p;
  p.approval_mode = "deny";
  return p;
}

Result<void, ConfigError> parse_agents_section(AgentProfiles& agents, const yaml::Value& value) {
  static const yaml::Value kEmpty = yaml::Value::mapping();
  const yaml::Value& map = value.untagged();
  if (!map.is_mapping()) return {};
  return for_each_text_entry(
      map, [&](const std::string& name, const yaml::Value& body) -> Result<void, ConfigError> {
        auto existing = agents.find(name);
        AgentProfile profile = existing != agents.end() ? existing->second : AgentProfile{};
        TRY(read_profile(profile, body.untagged().is_mapping() ? body.untagged() : kEmpty));
        agents[name] = std::move(profile);
        return {};
      });
}

}  // namespace quillbox::core
