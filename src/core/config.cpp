#include "core/config.hpp"

#include "base/go_quote.hpp"
#include "base/unicode_space.hpp"
#include "core/paths.hpp"

namespace quillbox::core {
namespace {

// The words are ASCII; other characters are compared as they are.
std::string normalized_word(std::string_view text) {
  std::string out(trim_unicode_space(text));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string_view auth_method_name(AuthMethod method) {
  return method == AuthMethod::kTouchId ? "touchid" : "passphrase";
}

std::string_view value_approval_mode_name(ValueApprovalMode mode) {
  return mode == ValueApprovalMode::kRequired ? "required" : "off";
}

std::string_view approval_fallback_name(ApprovalFallback fallback) {
  switch (fallback) {
    case ApprovalFallback::kDevicePassword:
      return "device_password";
    case ApprovalFallback::kNone:
      return "none";
    case ApprovalFallback::kPassphraseTty:
      return "passphrase_tty";
  }
  return "none";
}

Result<AuthMethod, ConfigError> parse_auth_method(std::string_view text) {
  std::string word = normalized_word(text);
  if (word.empty() || word == "passphrase") return AuthMethod::kPassphrase;
  for (std::string_view touch : {"touchid", "touch-id", "touch_id", "biometric", "biometrics"}) {
    if (word == touch) return AuthMethod::kTouchId;
  }
  return unexpected(ConfigError::validation("invalid authMethod " + quote_go_string(text) +
                                            " (valid: passphrase, touchid)"));
}

std::optional<ValueApprovalMode> parse_value_approval_mode(std::string_view text) {
  std::string word = normalized_word(text);
  if (word == "required") return ValueApprovalMode::kRequired;
  if (word == "off") return ValueApprovalMode::kOff;
  return std::nullopt;
}

std::optional<ApprovalFallback> parse_approval_fallback(std::string_view text) {
  std::string word = normalized_word(text);
  if (word == "device_password") return ApprovalFallback::kDevicePassword;
  if (word == "none") return ApprovalFallback::kNone;
  if (word == "passphrase_tty") return ApprovalFallback::kPassphraseTty;
  return std::nullopt;
}

Config default_config() { return default_config(paths_from_environment().vault_dir); }

Config default_config(std::string vault_dir) {
  Config config;
  config.vault_dir = std::move(vault_dir);
  config.agents = builtin_agent_profiles();
  return config;
}

Result<void, ConfigError> set_config_auth_method(Config& config, std::string_view text) {
  AuthMethod method = TRY(parse_auth_method(text));
  bool touch = method == AuthMethod::kTouchId;
  config.auth_method = method;
  config.use_touch_id = touch;
  if (config.vault) {
    config.vault->auth_method = method;
    config.vault->use_touch_id = touch;
    config.vault->auth_method_unrecognised.reset();
    config.vault->unlock_method = method;  // what reading the saved file gives back
  }
  return {};
}

const AgentProfile* find_agent_config(const Config& config, std::string_view name) {
  auto it = config.agents.find(std::string(name));
  return it == config.agents.end() ? nullptr : &it->second;
}

}  // namespace quillbox::core
