#include "core/config_validate.hpp"

#include <algorithm>
#include <array>

#include "base/go_quote.hpp"
#include "base/unicode_space.hpp"
#include "core/config_keys.hpp"

namespace quillbox::core {
namespace {

// Longer amounts are refused outright, before any character is looked at.
constexpr std::size_t kMaxAmountBytes = 30;

bool is_blank(std::string_view text) { return trim_unicode_space(text).empty(); }

std::string str(std::string_view text) { return std::string(text); }

// "agents.{name}.{key}": a key of one agent's profile, as messages name it.
std::string agent_key(const std::string& name, const ConfigKey& key) {
  return str(config_key_row("agents").path) + "." + name + "." + str(key.name());
}

void check_agents(const Config& config, std::vector<std::string>& out) {
  static constexpr std::array<std::string_view, 4> kModes = {"none", "deny", "prompt", "auto"};
  for (const auto& [name, profile] : config.agents) {
    const std::optional<std::string>& mode = profile.approval_mode;
    if (!mode || mode->empty() || std::find(kModes.begin(), kModes.end(), *mode) != kModes.end()) {
      continue;
    }
    out.push_back(agent_key(name, config_key_row("agents.*.approvalMode")) + ": invalid value " +
                  quote_debug_string(*mode) +
                  " (valid: none, deny, prompt, auto; configure in config.yaml)");
  }
  for (const auto& [name, profile] : config.agents) {
    for (std::size_t i = 0; i < profile.allowed_paths.size(); ++i) {
      const std::string& pattern = profile.allowed_paths[i];
      if (is_valid_glob_pattern(pattern)) continue;
      out.push_back(agent_key(name, config_key_row("agents.*.allowedPaths")) + "[" +
                    std::to_string(i) + "]: invalid glob pattern " + quote_debug_string(pattern) +
                    " (use valid filepath.Match syntax, configure in config.yaml)");
    }
  }
}

std::optional<std::string> check_payment_policy(const std::string& name,
                                                const PaymentPolicy& policy) {
  const std::string key = str(config_key_row("paymentPolicies").path) + "." + name;
  // The policy's own keys, as messages name them below the policy.
  auto below = [&key](const ConfigKey& row) {
    constexpr std::size_t kPolicyPrefix = std::string_view("paymentPolicies.*.").size();
    return key + "." + str(row.path.substr(kPolicyPrefix));
  };
  const PaymentMaxAmount& limits = policy.max_amount;
  if (is_blank(policy.instrument)) {
    return below(config_key_row("paymentPolicies.*.instrument")) + ": must not be empty";
  }
  if (limits.per_transaction.empty() && limits.per_day.empty()) {
    if (policy.allowed_merchants.empty()) {
      return key + ": must have at least one allowed_merchant or " +
             str(config_key_row("paymentPolicies.*.max_amount").name()) + " limit";
    }
    return std::nullopt;
  }
  if (is_blank(policy.currency)) {
    return below(config_key_row("paymentPolicies.*.currency")) + ": required when " +
           str(config_key_row("paymentPolicies.*.max_amount").name()) + " limits are set";
  }
  if (!limits.per_transaction.empty()) {
    if (auto bad = check_decimal_amount(
            below(config_key_row("paymentPolicies.*.max_amount.per_transaction")),
            limits.per_transaction)) {
      return bad;
    }
  }
  if (!limits.per_day.empty()) {
    return check_decimal_amount(below(config_key_row("paymentPolicies.*.max_amount.per_day")),
                                limits.per_day);
  }
  return std::nullopt;
}

// 0 means unset. Limits of the identity file's key derivation.
void check_argon2id(const VaultConfig& vault, std::vector<std::string>& out) {
  struct Bound {
    const ConfigKey& key;
    std::int64_t value;
    std::int64_t floor;
    std::int64_t ceiling;
    std::string_view unit;
  };
  const Bound bounds[] = {
      {config_key_row("vault.argon2id_time"), vault.argon2id_time, 2, 16, ""},
      {config_key_row("vault.argon2id_threads"), vault.argon2id_threads, 1, 16, ""},
      {config_key_row("vault.argon2id_memory"), vault.argon2id_memory, 19456, 2097152, " KiB"},
  };
  for (const Bound& b : bounds) {
    if (b.value == 0) continue;
    const std::string head = str(b.key.path) + ": " + std::to_string(b.value) + std::string(b.unit);
    if (b.value < b.floor) {
      out.push_back(head + " is below minimum floor of " + std::to_string(b.floor) +
                    std::string(b.unit));
    } else if (b.value > b.ceiling) {
      out.push_back(head + " exceeds maximum ceiling of " + std::to_string(b.ceiling) +
                    std::string(b.unit));
    }
  }
  const std::int64_t threads = vault.argon2id_threads == 0 ? 4 : vault.argon2id_threads;
  const std::int64_t memory = vault.argon2id_memory;
  // Wraps on overflow as the earlier tool's signed arithmetic did; such thread counts already
  // got their ceiling message.
  const auto needed = static_cast<std::int64_t>(static_cast<std::uint64_t>(threads) * 4);
  if (memory != 0 && threads >= 1 && memory < needed) {
    out.push_back(str(config_key_row("vault.argon2id_memory").path) + ": " +
                  std::to_string(memory) + " KiB must be at least 4*threads (" +
                  std::to_string(needed) + " KiB)");
  }
}

}  // namespace

std::vector<std::string> validate_config(const Config& config) {
  std::vector<std::string> out;
  if (is_blank(config.vault_dir)) {
    const std::string key = str(config_key_row("vaultDir").path);
    out.push_back(key +
                  ": must not be empty (set QUILLBOX_VAULT environment variable or configure " +
                  key + " in config.yaml)");
  }
  if (config.session_timeout.is_zero()) {
    const ConfigKey& key = config_key_row("sessionTimeout");
    out.push_back(str(key.path) + ": must be greater than 0 (default: 15m, configure " +
                  str(key.path) + " in config.yaml)");
  }
  if (config.session_max_lifetime.is_zero()) {
    const ConfigKey& key = config_key_row("sessionMaxLifetime");
    out.push_back(str(key.path) + ": must be greater than 0 (default: 8h, configure " +
                  str(key.path) + " in config.yaml)");
  }
  if (config.vault && config.vault->auth_method_unrecognised) {
    const ConfigKey& key = config_key_row("vault.authMethod");
    out.push_back("invalid " + str(key.name()) + " " +
                  quote_go_string(*config.vault->auth_method_unrecognised) +
                  " (valid: " + listed_choices(key) + ")");
  }
  if (!config.default_agent.empty() && !config.agents.contains(config.default_agent)) {
    const std::string agents = str(config_key_row("agents").path);
    out.push_back(str(config_key_row("defaultAgent").path) + ": " +
                  quote_debug_string(config.default_agent) + " not found in " + agents +
                  " (define a matching agent profile in the " + agents +
                  " section of config.yaml)");
  }
  check_agents(config, out);
  if (config.audit && config.audit->max_size_bytes < 1) {
    out.emplace_back(
        "audit.maxFileSize: must be greater than 0 (configure audit.maxFileSize in config.yaml)");
  }
  if (config.clipboard && config.clipboard->auto_clear_duration < 0) {
    out.emplace_back(
        "clipboard.autoClearDuration: must be non-negative (configure "
        "clipboard.autoClearDuration in config.yaml)");
  }
  for (const auto& [name, policy] : config.payment_policies) {
    if (auto problem = check_payment_policy(name, policy)) {
      out.push_back(std::move(*problem));
      break;
    }
  }
  for (const auto& [name, profile] : config.agents) {
    const std::optional<std::string>& policy = profile.payment_policy;
    if (!policy || policy->empty() || config.payment_policies.contains(*policy)) continue;
    out.push_back(agent_key(name, config_key_row("agents.*.paymentPolicy")) + ": policy " +
                  quote_go_string(*policy) + " not found in " +
                  str(config_key_row("paymentPolicies").path));
    break;
  }
  if (config.vault) check_argon2id(*config.vault, out);
  return out;
}

std::optional<std::string> check_decimal_amount(std::string_view label, std::string_view amount) {
  const std::string prefix =
      std::string(label) + ": " + quote_go_string(amount) + " is not a valid decimal amount";
  if (amount.size() > kMaxAmountBytes) return prefix;
  bool point = false;
  bool digit = false;
  for (std::size_t i = 0; i < amount.size(); ++i) {
    const char c = amount[i];
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '-') {
      if (i != 0) return prefix + " (minus sign must be leading)";
    } else if (c == '.') {
      if (point) return prefix + " (multiple decimal points)";
      point = true;
    } else {
      return prefix;
    }
  }
  if (!digit) return prefix + " (no digits)";
  return std::nullopt;
}

bool is_valid_glob_pattern(std::string_view pattern) {
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i++];
    if (c == '\\') {
      if (i == pattern.size()) return false;
      ++i;
    } else if (c == '[') {
      if (i < pattern.size() && (pattern[i] == '^' || pattern[i] == '!')) ++i;
      for (;;) {
        if (i >= pattern.size()) return false;
        const char inner = pattern[i++];
        if (inner == ']') break;
        if (inner == '\\') ++i;
      }
    }
  }
  return true;
}

}  // namespace quillbox::core
