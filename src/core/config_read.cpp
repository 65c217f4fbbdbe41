#include "core/config_read.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>

#include "base/files.hpp"
#include "base/go_duration.hpp"
#include "base/go_quote.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "core/config_keys.hpp"
#include "core/config_sections.hpp"
#include "core/config_typed.hpp"
#include "core/config_values.hpp"
#include "yaml/events.hpp"
#include "yaml/go_yaml_document.hpp"
#include "yaml/node_tree.hpp"
#include "yaml/value_reader.hpp"

namespace quillbox::core {
namespace {

std::atomic<ConfigWarningSink*> installed_sink{nullptr};
// Shared by every parse_config while a sink is installed, so the warning comes once a process.
std::atomic<bool> print_by_default_warned{false};

const char kMoreThanOneDocument[] =
    "config contains more than one YAML document; split it into separate files or remove "
    "everything after the first document separator";
const char kNotAMapping[] = "top-level YAML document must be a mapping";

bool is_blank_text(std::string_view text) {
  return is_valid_utf8(text) && trim_unicode_space(text).empty();
}

bool is_non_null(const yaml::Value* value) {
  return value != nullptr && !value->untagged().is_null();
}

// The one-document rule. A second document that the earlier tool's parser would have stopped
// at (a syntax error it words, or nesting past its depth limit) is ignored, as it was there.
Result<void, ConfigError> check_single_document(std::string_view text) {
  yaml::DocumentReader reader(text);
  auto first = reader.next();
  if (!first) return {};  // the typed decoding below reports what the first document holds
  if (!first->has_value()) return unexpected(ConfigError::invalid("empty YAML stream"));
  auto second = reader.next();
  if (second && !second->has_value()) return {};
  if (!second && second.error().kind == yaml::ReadError::Kind::Syntax &&
      yaml::go_yaml_syntax_error(second.error().syntax)) {
    return {};
  }
  if (yaml::scan_yaml_depth(text, 1)) return {};
  return unexpected(ConfigError::yaml(kMoreThanOneDocument));
}

// The typed check, then the normalized value of the whole document (with key records).
struct SessionKey {
  std::string_view key;
  std::string_view default_text;  // as the message shows it
  ConfigDuration Config::*field;
};
constexpr SessionKey kSessionKeys[] = {
    {config_key_row("sessionTimeout").path, "15m", &Config::session_timeout},
    {config_key_row("sessionMaxLifetime").path, "8h", &Config::session_max_lifetime},
};

// Go's YAML refuses a plain number for a duration ("sessionTimeout: 0"), which would keep
// `config validate --fix` from loading the file it is asked to repair: for the repair such a
// session duration reads as zero, which validation reports and the repair replaces.
void zero_numeric_session_durations(yaml::YamlNodeTree& tree) {
  if (tree.root == yaml::kNoNode) return;
  const yaml::YamlNode& root = tree.node(tree.root);
  if (root.kind != yaml::YamlNode::Kind::Mapping) return;
  for (std::size_t i = 0; i + 1 < root.children.size(); i += 2) {
    const yaml::YamlNode& key = tree.node(root.children[i]);
    yaml::YamlNode& value = tree.nodes[root.children[i + 1]];
    bool session = std::any_of(std::begin(kSessionKeys), std::end(kSessionKeys),
                               [&](const SessionKey& k) { return key.value == k.key; });
    if (session && value.kind == yaml::YamlNode::Kind::Scalar &&
        (value.tag == "!!int" || value.tag == "!!float")) {
      value.tag = "!!str";
      value.value = "0s";
      value.indicated_string = true;
    }
  }
}

Result<yaml::Value, ConfigError> normalized_document(std::string_view text, ConfigReading reading) {
  std::optional<yaml::YamlNodeTree> tree = yaml::build_yaml_node_tree(text);
  if (tree && reading == ConfigReading::kForRepair) zero_numeric_session_durations(*tree);
  if (tree) {
    if (auto error = yaml::unmarshal_go_yaml(*tree, config_go_types(), "Config")) {
      return unexpected(ConfigError::yaml(utf8_lossy(*error)));
    }
  }
  if (!tree || !is_valid_utf8(text)) return unexpected(ConfigError::invalid(kNotAMapping));
  std::optional<yaml::Value> value =
      yaml::normalize_yaml_value(*tree, config_go_types(), tree->root, "Config", true);
  // Normalized values carry no tags, so this is require_yaml_mapping's test.
  if (!value || !value->is_mapping()) return unexpected(ConfigError::invalid(kNotAMapping));
  return std::move(*value);
}

// Both keys are checked before failing, so that one message names every bad value.
Result<void, ConfigError> read_session_durations(const yaml::Value& doc, Config& config,
                                                 ConfigReading reading) {
  std::string problems;
  for (const SessionKey& k : kSessionKeys) {
    const yaml::Value* value = yaml_get(doc, k.key);
    std::int64_t nanos = 0;
    if (is_non_null(value)) {
      std::optional<std::int64_t> n = yaml_int64(*value);
      if (!n) return unexpected(ConfigError::invalid(std::string(k.key) + " must be a duration"));
      nanos = *n;
    }
    if (nanos > 0) {
      config.*k.field = ConfigDuration::from_nanos(nanos);
    } else if (yaml_get_given(doc, k.key) != nullptr && reading == ConfigReading::kForRepair) {
      // Kept as zero for validate_config to report and the repair to replace.
      config.*k.field = ConfigDuration{};
    } else if (yaml_get_given(doc, k.key) != nullptr) {
      if (!problems.empty()) problems += '\n';
      problems += std::string(k.key) + ": must be greater than 0, got " +
                  format_go_duration(nanos) + " (default: " + std::string(k.default_text) +
                  ", configure " + std::string(k.key) + " in config.yaml)";
    }
  }
  if (!problems.empty()) return unexpected(ConfigError::validation(std::move(problems)));
  return {};
}

Result<std::map<std::string, Profile>, ConfigError> read_profiles(const yaml::Value& map) {
  std::map<std::string, Profile> profiles;
  for (std::size_t i = 0; i < map.entry_count(); ++i) {
    const yaml::Value& key = map.key_at(i).untagged();
    if (!key.is_string()) continue;
    const yaml::Value& body = map.value_at(i).untagged();
    if (!body.is_mapping()) {
      return unexpected(ConfigError::invalid(std::string(config_key_row("profiles").path) + "." +
                                             key.text() + ": profile must not be null"));
    }
    Profile profile;
    constexpr const ConfigKey& kVault = config_key_row("profiles.*.vault");
    if (const yaml::Value* vault = yaml_get(body, kVault.name())) {
      // Named without the profile's own name.
      profile.vault = TRY(read_config_string(
          *vault, std::string(config_key_row("profiles").path) + "." + std::string(kVault.name())));
    }
    profiles[key.text()] = std::move(profile);
  }
  return profiles;
}

// "agent {name}: invalid {key} {value} (valid: {the row's choices})".
ConfigError invalid_agent_choice(const std::string& name, const ConfigKey& row,
                                 std::string_view value) {
  return ConfigError::validation("agent " + quote_go_string(name) + ": invalid " +
                                 std::string(row.name()) + " " + quote_go_string(value) +
                                 " (valid: " + listed_choices(row) + ")");
}

Result<void, ConfigError> check_agent_modes(const AgentProfiles& agents) {
  constexpr const ConfigKey& kApprovalMode = config_key_row("agents.*.approvalMode");
  constexpr const ConfigKey& kInjectionMode = config_key_row("agents.*.promptInjectionMode");
  for (const auto& [name, profile] : agents) {
    const std::optional<std::string>& mode = profile.approval_mode;
    if (mode && !mode->empty() && !accepts_choice(kApprovalMode, *mode)) {
      return unexpected(invalid_agent_choice(name, kApprovalMode, *mode));
    }
  }
  for (const auto& [name, profile] : agents) {
    const std::string& mode = profile.prompt_injection_mode;
    if (!mode.empty() && !accepts_choice(kInjectionMode, mode)) {
      return unexpected(invalid_agent_choice(name, kInjectionMode, mode));
    }
  }
  return {};
}

// The unlock method comes from the top-level "authMethod" first, then the vault section's,
// then the top-level "useTouchID".
struct UnlockMethod {
  bool set_by_top_level = false;
  bool use_touch_id = false;
};

Result<void, ConfigError> read_top_level_identity(const yaml::Value& doc, Config& config,
                                                  UnlockMethod& unlock, ConfigReading reading) {
  if (const yaml::Value* v = yaml_get(doc, config_key_row("vaultDir").path)) {
    std::string text = TRY(read_config_string(*v, config_key_row("vaultDir").path));
    if (!text.empty()) config.vault_dir = std::move(text);
  }
  if (const yaml::Value* v = yaml_get(doc, config_key_row("defaultAgent").path)) {
    std::string text = TRY(read_config_string(*v, config_key_row("defaultAgent").path));
    if (!text.empty()) config.default_agent = std::move(text);
  }
  TRY(read_session_durations(doc, config, reading));
  if (const yaml::Value* v = yaml_get(doc, config_key_row("authMethod").path); is_non_null(v)) {
    std::string text = TRY(read_config_string(*v, config_key_row("authMethod").path));
    if (!text.empty()) {
      unlock.set_by_top_level = true;
      // A word it does not know keeps the default here; validation reports it.
      if (auto method = parse_auth_method(text)) config.auth_method = *method;
    }
  }
  if (const yaml::Value* v = yaml_get(doc, config_key_row("useTouchID").path); is_non_null(v)) {
    unlock.use_touch_id = TRY(read_config_bool(*v, config_key_row("useTouchID").path));
  }
  if (const yaml::Value* v = yaml_get(doc, config_key_row("defaultProfile").path)) {
    config.default_profile = TRY(read_config_string(*v, config_key_row("defaultProfile").path));
  }
  if (const yaml::Value* v = yaml_get(doc, config_key_row("profiles").path);
      v != nullptr && v->untagged().is_mapping()) {
    config.profiles = TRY(read_profiles(v->untagged()));
  }
  if (!unlock.set_by_top_level && unlock.use_touch_id) config.auth_method = AuthMethod::kTouchId;
  return {};
}

Result<void, ConfigError> read_agents(const yaml::Value& doc, Config& config,
                                      std::vector<std::string>& warnings) {
  if (is_non_null(yaml_get(doc, config_key_row("envWhitelist").path))) {
    warnings.push_back(std::string(config_key_row("envWhitelist").path) +
                       " is deprecated and will be removed in a future version; use " +
                       std::string(config_key_row("envAllowlist").path) + " instead");
  }
  if (const yaml::Value* v = yaml_get(doc, config_key_row("agents").path))
    TRY(parse_agents_section(config.agents, *v));
  if (config.default_agent.empty()) config.default_agent = std::string(kDefaultAgentName);
  if (!config.agents.contains(config.default_agent)) {
    config.agents.emplace(config.default_agent, default_agent_profile());
  }
  return check_agent_modes(config.agents);
}

// Reads a section when the file writes it with a value.
template <class Section, class Reader>
Result<void, ConfigError> read_section(const yaml::Value& doc, std::string_view key,
                                       std::optional<Section>& out, Reader&& reader) {
  if (const yaml::Value* v = yaml_get(doc, key); is_non_null(v)) out = TRY(reader(*v));
  return {};
}

Result<void, ConfigError> read_sections(const yaml::Value& doc, const yaml::Value* raw_document,
                                        Config& config, const UnlockMethod& unlock,
                                        std::vector<std::string>& warnings,
                                        std::atomic<bool>& once) {
  TRY(read_section(doc, config_key_row("vault").path, config.vault, parse_vault_section));
  if (config.vault && config.vault->unlock_method && !unlock.set_by_top_level) {
    config.auth_method = *config.vault->unlock_method;
  }
  TRY(read_section(doc, config_key_row("git").path, config.git, parse_git_section));
  TRY(read_section(doc, config_key_row("mcp").path, config.mcp,
                   [&](const yaml::Value& v) { return parse_mcp_section(v, warnings); }));
  TRY(read_section(doc, config_key_row("update").path, config.update, parse_update_section));
  TRY(read_section(
      doc, config_key_row("clipboard").path, config.clipboard,
      [&](const yaml::Value& v) { return parse_clipboard_section(v, warnings, once); }));
  TRY(read_section(doc, config_key_row("audit").path, config.audit, parse_audit_section));
  TRY(read_section(doc, config_key_row("logging").path, config.logging, parse_logging_section));

  RawApprovalSettings approval = read_raw_approval_settings(raw_document, warnings);
  std::optional<GateSeal> gate = read_raw_gate_seal(raw_document);
  TRY(read_section(doc, config_key_row("security").path, config.security, parse_security_section));
  if (config.security || approval.value_approval || approval.approval_fallback || gate) {
    if (!config.security) config.security.emplace();
    config.security->value_approval = approval.value_approval;
    config.security->approval_fallback = approval.approval_fallback;
    config.security->gate = std::move(gate);
  }

  if (const yaml::Value* v = yaml_get(doc, config_key_row("scan_patterns").path)) {
    config.scan_patterns = TRY(parse_scan_patterns(*v));
  }
  if (const yaml::Value* v = yaml_get(doc, config_key_row("paymentPolicies").path)) {
    config.payment_policies = TRY(parse_payment_policies(*v));
  }
  if (config.mcp && config.mcp->bind.empty()) {
    return unexpected(ConfigError::validation(std::string(config_key_row("mcp.bind").path) +
                                              " must not be empty"));
  }
  return {};
}

}  // namespace

bool install_config_warning_sink(ConfigWarningSink& sink) {
  ConfigWarningSink* expected = nullptr;
  return installed_sink.compare_exchange_strong(expected, &sink, std::memory_order_acq_rel);
}

void emit_config_warning(std::string_view line) {
  if (ConfigWarningSink* sink = installed_sink.load(std::memory_order_acquire)) sink->warn(line);
}

Result<Config, ConfigError> parse_config_yaml(std::string_view text,
                                              std::vector<std::string>& warnings,
                                              std::atomic<bool>& once, ConfigReading reading) {
  if (is_blank_text(text)) return default_config();
  if (auto error = yaml::parse_go_yaml(text)) return unexpected(ConfigError::yaml(*error));
  // The generic value also carries the approval settings the typed records do not know.
  auto raw = yaml::read_yaml_value(text);
  if (raw && raw->untagged().is_null()) return default_config();
  TRY(check_single_document(text));
  yaml::Value doc = TRY(normalized_document(text, reading));

  Config config = default_config();
  UnlockMethod unlock;
  TRY(read_top_level_identity(doc, config, unlock, reading));
  TRY(read_agents(doc, config, warnings));
  TRY(read_sections(doc, raw ? &*raw : nullptr, config, unlock, warnings, once));
  config.use_touch_id = config.auth_method == AuthMethod::kTouchId;
  return config;
}

Result<Config, ConfigError> parse_config(std::string_view text, ConfigReading reading) {
  // The configuration's readers each parse it; libyaml scans it once for all of them.
  yaml::keep_event_stream(text);
  ConfigWarningSink* sink = installed_sink.load(std::memory_order_acquire);
  std::atomic<bool> fresh{false};
  std::vector<std::string> warnings;
  auto config =
      parse_config_yaml(text, warnings, sink != nullptr ? print_by_default_warned : fresh, reading);
  if (sink != nullptr) {
    for (const std::string& warning : warnings) sink->warn(warning);
  }
  return config;
}

Result<std::string, ConfigError> read_config_text(const std::string& path, FileOps& ops) {
  // Never through a link, as the store reads its files: a parse error would quote the first
  // bytes of whatever the link names.
  struct stat st {};
  if (ops.lstat(path, st) && S_ISLNK(st.st_mode)) {
    return unexpected(
        ConfigError::read(IoError::with_message("refusing symlink: " + utf8_lossy(path))));
  }
  auto content = read_file_bounded(path, kMaxConfigFileBytes, ops);
  if (!content) {
    const SafeFileError& error = content.error();
    if (error.is_not_regular_file()) {
      return unexpected(ConfigError::read(IoError::with_message("not a regular file")));
    }
    return unexpected(ConfigError::read(error.io));
  }
  if (!content->has_value()) return unexpected(ConfigError::read(IoError::from_errno(ENOENT)));
  if (!is_valid_utf8(**content)) {
    return unexpected(
        ConfigError::read(IoError::with_message("stream did not contain valid UTF-8")));
  }
  return std::move(**content);
}

Result<Config, ConfigError> load_config(const std::string& path, FileOps& ops) {
  std::string text = TRY(read_config_text(path, ops));
  return parse_config(text);
}

}  // namespace quillbox::core
