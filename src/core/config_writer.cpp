#include "core/config_writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>

#include "base/config_write_gate.hpp"
#include "base/go_duration.hpp"
#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "core/config_keys.hpp"
#include "yaml/emitter.hpp"
#include "yaml/key_order.hpp"

namespace quillbox::core {
namespace {

bool is_leap_year(std::uint32_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

std::uint32_t days_in_month(std::uint32_t year, std::uint32_t month) {
  static constexpr std::array<std::uint32_t, 12> kDays = {31, 28, 31, 30, 31, 30,
                                                          31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::string two_digits(std::uint32_t value) {
  return {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

// "Z", "+hh:mm" or "-hh:mm" for a zone text; nothing when it is malformed.
std::optional<std::string> normalize_zone(std::string_view zone) {
  if (zone.empty() || zone == "Z") return "Z";
  if (zone[0] == 'Z') return std::nullopt;
  const std::vector<std::string_view> parts = split(zone.substr(1), ':');
  if (parts.size() != 2) return std::nullopt;
  auto hours = parse_digit_field(parts[0], 2, 2);
  auto minutes = parse_digit_field(parts[1], 2, 2);
  if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
  if (*hours == 0 && *minutes == 0) return "Z";
  return std::string(1, zone[0]) + two_digits(*hours) + ":" + two_digits(*minutes);
}

// The last path component when it is a normal one ("" for "/", ".", ".." or a trailing "/").
std::string_view file_name(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name == "." || name == ".." ? std::string_view() : name;
}

// A text scalar on a fresh emitter in the state a hand-written "key: " leaves: the block guard
// keeps blocks whose indentation hint the layout cannot carry double-quoted.
std::string scalar_text(std::string_view text, int reference_indent, int block_indent) {
  yaml::GoYamlEmitter emitter;
  emitter.indention = false;
  emitter.block_guard = true;
  emitter.guard_indent = reference_indent;
  yaml::write_go_yaml_scalar(emitter, text, false, block_indent);
  std::string out = std::move(emitter.output);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string_view bool_text(bool value) { return value ? "true" : "false"; }

std::string duration_text(ConfigDuration duration) {
  return format_go_duration(duration.total_nanos());
}

// Writes the file's lines; every method appends whole lines. A key given by its row is written
// by its own name, indented four columns for each mapping above it.
class Lines {
 public:
  std::string& out() { return out_; }

  static constexpr int indent_of(const ConfigKey& key) {
    return 4 * static_cast<int>(std::count(key.path.begin(), key.path.end(), '.'));
  }
  void open(const ConfigKey& key) { open(indent_of(key), key.name()); }
  void value(const ConfigKey& key, std::string_view text) {
    value(indent_of(key), key.name(), text);
  }
  void text(const ConfigKey& key, std::string_view text) {
    this->text(indent_of(key), key.name(), text);
  }
  void boolean(const ConfigKey& key, bool value) { boolean(indent_of(key), key.name(), value); }
  void decimal(const ConfigKey& key, std::int64_t value) {
    decimal(indent_of(key), key.name(), value);
  }
  void duration(const ConfigKey& key, ConfigDuration value) {
    duration(indent_of(key), key.name(), value);
  }
  void list(const ConfigKey& key, const std::vector<std::string>& items) {
    list(indent_of(key), key.name(), items);
  }
  void list_entry(const ConfigKey& key, const std::vector<std::string>& items) {
    list_entry(indent_of(key), key.name(), items);
  }

  // "{indent}{key}:"
  void open(int indent, std::string_view key) { line(indent, key, ""); }
  // "{indent}{key}: {value}"
  void value(int indent, std::string_view key, std::string_view value) { line(indent, key, value); }
  void text(int indent, std::string_view key, std::string_view text) {
    line(indent, key, render_config_text(text, indent));
  }
  void boolean(int indent, std::string_view key, bool value) {
    line(indent, key, bool_text(value));
  }
  void decimal(int indent, std::string_view key, std::int64_t value) {
    line(indent, key, std::to_string(value));
  }
  void duration(int indent, std::string_view key, ConfigDuration value) {
    line(indent, key, duration_text(value));
  }
  // "{indent}{key}:" and the items one level deeper.
  void list(int indent, std::string_view key, const std::vector<std::string>& items) {
    open(indent, key);
    write_yaml_list_items(out_, items, indent + 4);
  }

  // A map entry whose key comes from the data: written through the emitter's key writer. A key in
  // the "? key" form ends with ":" on a line of its own, and the body starts on that line.
  void entry(int indent, std::string_view key, std::string_view body) {
    const std::string key_text = yaml::emit_go_yaml_key(key, indent);
    out_.append(static_cast<std::size_t>(indent), ' ');
    out_ += key_text;
    if (key_text.find('\n') == std::string::npos) {
      out_ += '\n';
      out_ += body;
    } else {
      out_ += "   ";
      out_ += body.substr(std::min(body.find_first_not_of(' '), body.size()));
    }
  }
  // An entry holding a list of texts, or "{key}: []" for an empty one.
  void list_entry(int indent, std::string_view key, const std::vector<std::string>& items) {
    if (items.empty()) {
      out_.append(static_cast<std::size_t>(indent), ' ');
      out_ += yaml::emit_go_yaml_key(key, indent);
      out_ += " []\n";
      return;
    }
    std::string body;
    write_yaml_list_items(body, items, indent + 4);
    entry(indent, key, body);
  }
  // An entry per key of the map in the earlier YAML library's key order.
  template <class Map>
  void list_entries(int indent, const Map& map) {
    for (const auto* item : in_key_order(map)) list_entry(indent, item->first, item->second);
  }

  template <class Map>
  static std::vector<const typename Map::value_type*> in_key_order(const Map& map) {
    std::vector<const typename Map::value_type*> items;
    items.reserve(map.size());
    for (const auto& item : map) items.push_back(&item);
    std::stable_sort(items.begin(), items.end(), [](const auto* a, const auto* b) {
      return yaml::go_yaml_key_cmp(a->first, b->first) < 0;
    });
    return items;
  }

 private:
  void line(int indent, std::string_view key, std::string_view value) {
    out_.append(static_cast<std::size_t>(indent), ' ');
    out_ += key;
    out_ += ':';
    if (!value.empty()) {
      out_ += ' ';
      out_ += value;
    }
    out_ += '\n';
  }

  std::string out_;
};

// The approval timeout is written unless reading would give it back anyway: zero for every
// profile (unless it was written as zero), five minutes for a built-in one.
void write_approval_timeout(Lines& lines, const AgentProfile& profile, bool builtin) {
  const ConfigDuration timeout = profile.approval_timeout;
  if (timeout.is_zero()) {
    if (profile.approval_timeout_explicit_zero)
      lines.value(config_key_row("agents.*.approvalTimeout"), "0s");
    return;
  }
  if (builtin && timeout == kBuiltinApprovalTimeout) return;
  lines.duration(config_key_row("agents.*.approvalTimeout"), timeout);
}

// The lines make the reader, which starts from the built-in profile and applies the tier preset
// before the keys, give back exactly this profile: hence the forced booleans and the explicit
// "approvalMode: null" and "allowedExecutables: []".
std::string agent_body(std::string_view name, const AgentProfile& profile) {
  Lines lines;
  const bool builtin = is_builtin_agent_name(name);
  const bool tier_set = profile.tier && !profile.tier->empty();
  const std::optional<AgentTierDefaults> preset =
      tier_set ? agent_tier_defaults(*profile.tier) : std::nullopt;
  if (tier_set) lines.text(config_key_row("agents.*.tier"), *profile.tier);
  if (profile.approval_mode) {
    lines.text(config_key_row("agents.*.approvalMode"), *profile.approval_mode);
  } else if (preset) {
    lines.value(config_key_row("agents.*.approvalMode"), "null");
  }
  if (!profile.allowed_paths.empty())
    lines.list(config_key_row("agents.*.allowedPaths"), profile.allowed_paths);
  if (!profile.redact_fields.empty())
    lines.list(config_key_row("agents.*.redactFields"), profile.redact_fields);
  if (!profile.per_tool_redact_fields.empty()) {
    lines.open(config_key_row("agents.*.perToolRedactFields"));
    lines.list_entries(12, profile.per_tool_redact_fields);
  }
  lines.boolean(config_key_row("agents.*.canWrite"), profile.can_write);
  if (tier_set || builtin || profile.can_run_commands) {
    lines.boolean(config_key_row("agents.*.canRunCommands"), profile.can_run_commands);
  }
  const std::pair<const ConfigKey&, bool> tier_flags[] = {
      {config_key_row("agents.*.canManageConfig"), profile.can_manage_config},
      {config_key_row("agents.*.canUseClipboard"), profile.can_use_clipboard},
      {config_key_row("agents.*.canUseAutotype"), profile.can_use_autotype},
      {config_key_row("agents.*.canReadValues"), profile.can_read_values},
  };
  for (const auto& [key, value] : tier_flags) {
    if (tier_set || value) lines.boolean(key, value);
  }
  lines.boolean(config_key_row("agents.*.exposeValueTools"), profile.expose_value_tools);
  if (tier_set || builtin || profile.auto_unseal) {
    lines.boolean(config_key_row("agents.*.autoUnseal"), profile.auto_unseal);
  }
  if (tier_set || profile.require_approval || profile.approval_mode == "none") {
    lines.boolean(config_key_row("agents.*.requireApproval"), profile.require_approval);
  }
  write_approval_timeout(lines, profile, builtin);
  if (!profile.allowed_tools.empty())
    lines.list(config_key_row("agents.*.allowed_tools"), profile.allowed_tools);
  const std::pair<const ConfigKey&, std::int64_t> limits[] = {
      {config_key_row("agents.*.max_reads_per_hour"), profile.max_reads_per_hour},
      {config_key_row("agents.*.max_reads_per_day"), profile.max_reads_per_day},
      {config_key_row("agents.*.max_secrets_in_session"), profile.max_secrets_in_session},
  };
  for (const auto& [key, value] : limits) {
    if (value != 0) lines.decimal(key, value);
  }
  if (!profile.dynamic_providers.empty()) {
    lines.open(config_key_row("agents.*.dynamicProviders"));
    lines.list_entries(12, profile.dynamic_providers);
  }
  if (!profile.allowed_env_vars.empty())
    lines.list(config_key_row("agents.*.allowedEnvVars"), profile.allowed_env_vars);
  if (!profile.allowed_executables.empty()) {
    lines.list(config_key_row("agents.*.allowedExecutables"), profile.allowed_executables);
  } else if (preset && preset->allowed_executables && !preset->allowed_executables->empty()) {
    lines.value(config_key_row("agents.*.allowedExecutables"), "[]");
  }
  if (!profile.prompt_injection_mode.empty() &&
      !(builtin && profile.prompt_injection_mode == "off")) {
    lines.text(config_key_row("agents.*.promptInjectionMode"), profile.prompt_injection_mode);
  }
  if (!profile.skill_path.empty())
    lines.text(config_key_row("agents.*.skillPath"), profile.skill_path);
  if (!profile.skill_version.empty())
    lines.text(config_key_row("agents.*.skillVersion"), profile.skill_version);
  if (profile.expose_payment_values)
    lines.value(config_key_row("agents.*.exposePaymentValues"), "true");
  if (profile.payment_policy)
    lines.text(config_key_row("agents.*.paymentPolicy"), *profile.payment_policy);
  return std::move(lines.out());
}

std::string payment_policy_body(const PaymentPolicy& policy) {
  Lines lines;
  lines.text(config_key_row("paymentPolicies.*.instrument"), policy.instrument);
  if (!policy.allowed_merchants.empty()) {
    lines.list(config_key_row("paymentPolicies.*.allowed_merchants"), policy.allowed_merchants);
  }
  const PaymentMaxAmount& limits = policy.max_amount;
  if (!limits.per_transaction.empty() || !limits.per_day.empty()) {
    lines.open(config_key_row("paymentPolicies.*.max_amount"));
    if (!limits.per_transaction.empty())
      lines.text(config_key_row("paymentPolicies.*.max_amount.per_transaction"),
                 limits.per_transaction);
    if (!limits.per_day.empty())
      lines.text(config_key_row("paymentPolicies.*.max_amount.per_day"), limits.per_day);
  }
  if (!policy.currency.empty())
    lines.text(config_key_row("paymentPolicies.*.currency"), policy.currency);
  return std::move(lines.out());
}

bool is_hex_mac(std::string_view mac) {
  return mac.size() == 64 && std::all_of(mac.begin(), mac.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

void write_vault(Lines& lines, const VaultConfig& vault) {
  lines.open(config_key_row("vault"));
  if (!vault.path.empty()) lines.text(config_key_row("vault.path"), vault.path);
  if (!vault.default_recipients.empty()) {
    lines.list(config_key_row("vault.default_recipients"), vault.default_recipients);
  }
  if (vault.confirm_remove) lines.value(config_key_row("vault.confirm_remove"), "true");
  lines.text(config_key_row("vault.authMethod"),
             vault.auth_method_unrecognised ? std::string_view(*vault.auth_method_unrecognised)
                                            : auth_method_name(vault.auth_method));
  if (vault.use_touch_id) lines.value(config_key_row("vault.useTouchID"), "true");
  if (vault.legacy_mode) lines.boolean(config_key_row("vault.legacy_mode"), *vault.legacy_mode);
  // Both default to true when the section is written: a false left out would come back true.
  lines.boolean(config_key_row("vault.search_index"), vault.search_index);
  if (vault.search_workers != 0)
    lines.decimal(config_key_row("vault.search_workers"), vault.search_workers);
  if (vault.search_index_cache) lines.value(config_key_row("vault.search_index_cache"), "true");
  if (vault.config_cache_entries != 0) {
    lines.decimal(config_key_row("vault.config_cache_entries"), vault.config_cache_entries);
  }
  if (vault.pseudonymize_paths) lines.value(config_key_row("vault.pseudonymize_paths"), "true");
  if (vault.scrypt_work_factor != 0) {
    lines.decimal(config_key_row("vault.scrypt_work_factor"), vault.scrypt_work_factor);
  }
  if (vault.auto_migrate_kdf) lines.value(config_key_row("vault.auto_migrate_kdf"), "true");
  lines.boolean(config_key_row("vault.auto_heal_zero_key"), vault.auto_heal_zero_key);
  if (vault.last_rotated) {
    std::optional<std::string> normalized = normalize_last_rotated(*vault.last_rotated);
    if (normalized) {
      lines.value(config_key_row("vault.last_rotated"), *normalized);
    } else {
      lines.text(config_key_row("vault.last_rotated"), *vault.last_rotated);
    }
  }
  if (vault.format_version != 0)
    lines.decimal(config_key_row("vault.format_version"), vault.format_version);
  const std::pair<const ConfigKey&, std::int64_t> argon2id[] = {
      {config_key_row("vault.argon2id_time"), vault.argon2id_time},
      {config_key_row("vault.argon2id_memory"), vault.argon2id_memory},
      {config_key_row("vault.argon2id_threads"), vault.argon2id_threads},
  };
  for (const auto& [key, value] : argon2id) {
    if (value != 0) lines.decimal(key, value);
  }
}

void write_git(Lines& lines, const GitConfig& git) {
  lines.open(config_key_row("git"));
  if (!git.commit_template.empty())
    lines.text(config_key_row("git.commit_template"), git.commit_template);
  if (!git.author.empty()) lines.text(config_key_row("git.author"), git.author);
  if (!git.email.empty()) lines.text(config_key_row("git.email"), git.email);
  lines.boolean(config_key_row("git.auto_push"), git.auto_push);
  lines.boolean(config_key_row("git.auto_pull"), git.auto_pull);
  if (!git.auto_pull_interval.is_zero()) {
    lines.duration(config_key_row("git.auto_pull_interval"), git.auto_pull_interval);
  }
}

void write_mcp(Lines& lines, const MCPConfig& mcp) {
  lines.open(config_key_row("mcp"));
  lines.decimal(config_key_row("mcp.port"), mcp.port);
  lines.text(config_key_row("mcp.bind"), mcp.bind);
  lines.text(config_key_row("mcp.httpTokenFile"), mcp.http_token_file);
  if (!mcp.otlp_endpoint.empty())
    lines.text(config_key_row("mcp.otlp_endpoint"), mcp.otlp_endpoint);
  if (mcp.stdio) lines.value(config_key_row("mcp.stdio"), "true");
  if (mcp.approval_required) lines.value(config_key_row("mcp.approval_required"), "true");
  lines.duration(config_key_row("mcp.read_header_timeout"), mcp.read_header_timeout);
  lines.duration(config_key_row("mcp.read_timeout"), mcp.read_timeout);
  lines.duration(config_key_row("mcp.write_timeout"), mcp.write_timeout);
  lines.duration(config_key_row("mcp.shutdown_timeout"), mcp.shutdown_timeout);
  lines.duration(config_key_row("mcp.approval_timeout"), mcp.approval_timeout);
  lines.decimal(config_key_row("mcp.rate_limit"), mcp.rate_limit);
  if (!mcp.trusted_proxy_ips.empty())
    lines.list_entry(config_key_row("mcp.trusted_proxy_ips"), mcp.trusted_proxy_ips);
  lines.boolean(config_key_row("mcp.metrics_auth_required"), mcp.metrics_auth_required);
  const std::pair<const ConfigKey&, const std::string&> files[] = {
      {config_key_row("mcp.tls_cert_file"), mcp.tls_cert_file},
      {config_key_row("mcp.tls_key_file"), mcp.tls_key_file},
      {config_key_row("mcp.tls_client_ca_file"), mcp.tls_client_ca_file},
      {config_key_row("mcp.approval_tls_cert_file"), mcp.approval_tls_cert_file},
      {config_key_row("mcp.approval_tls_key_file"), mcp.approval_tls_key_file},
  };
  for (const auto& [key, value] : files) {
    if (!value.empty()) lines.text(key, value);
  }
  if (mcp.mtls_enabled) lines.value(config_key_row("mcp.mtls_enabled"), "true");
  if (mcp.allow_insecure_bind) lines.value(config_key_row("mcp.allow_insecure_bind"), "true");
  if (mcp.oauth) {
    lines.open(config_key_row("mcp.oauth"));
    lines.duration(config_key_row("mcp.oauth.access_token_ttl"), mcp.oauth->access_token_ttl);
    lines.duration(config_key_row("mcp.oauth.refresh_token_ttl"), mcp.oauth->refresh_token_ttl);
  }
  if (mcp.perplexity) {
    const PerplexityConfig& p = *mcp.perplexity;
    Lines body;
    if (!p.api_key.empty()) body.text(config_key_row("mcp.perplexity.api_key"), p.api_key);
    if (!p.base_url.empty()) body.text(config_key_row("mcp.perplexity.base_url"), p.base_url);
    if (p.rate_limit_per_min != 0) {
      body.decimal(config_key_row("mcp.perplexity.rate_limit_per_min"), p.rate_limit_per_min);
    }
    if (p.allow_private) body.value(config_key_row("mcp.perplexity.allow_private"), "true");
    if (body.out().empty()) {
      lines.value(config_key_row("mcp.perplexity"), "{}");
    } else {
      lines.open(config_key_row("mcp.perplexity"));
      lines.out() += body.out();
    }
  }
}

void write_security(Lines& lines, const SecurityConfig& security) {
  if (!security.value_approval && !security.approval_fallback && !security.disable_env_passphrase &&
      !security.allow_env_passphrase) {
    lines.value(config_key_row("security"), "{}");
    return;
  }
  lines.open(config_key_row("security"));
  if (security.disable_env_passphrase)
    lines.value(config_key_row("security.disable_env_passphrase"), "true");
  if (security.allow_env_passphrase)
    lines.value(config_key_row("security.allow_env_passphrase"), "true");
  if (security.value_approval) {
    lines.value(config_key_row("security.value_approval"),
                value_approval_mode_name(*security.value_approval));
  }
  if (security.approval_fallback) {
    lines.value(config_key_row("security.approval_fallback"),
                approval_fallback_name(*security.approval_fallback));
  }
  if (security.gate) {
    lines.open(config_key_row("security.gate"));
    lines.value(config_key_row("security.gate.counter"), std::to_string(security.gate->counter));
    if (security.gate->mac && is_hex_mac(*security.gate->mac)) {
      lines.value(config_key_row("security.gate.mac"), "\"" + *security.gate->mac + "\"");
    }
  }
}

void write_scan_patterns(Lines& lines, const std::vector<CustomPattern>& patterns) {
  lines.open(config_key_row("scan_patterns"));
  std::string& out = lines.out();
  auto field = [&out](std::string_view lead, const ConfigKey& key, const std::string& text) {
    out += std::string(lead) + std::string(key.name()) + ": " + scalar_text(text, 6, 8) + "\n";
  };
  for (const CustomPattern& p : patterns) {
    field("    - ", config_key_row("scan_patterns.*.name"), p.name);
    field("      ", config_key_row("scan_patterns.*.pattern"), p.pattern);
    field("      ", config_key_row("scan_patterns.*.description"), p.description);
    field("      ", config_key_row("scan_patterns.*.severity"), p.severity);
  }
}

}  // namespace

std::string render_config_yaml(const Config& config) {
  Lines lines;
  if (!config.agents.empty()) {
    lines.open(config_key_row("agents"));
    for (const auto* agent : Lines::in_key_order(config.agents)) {
      lines.entry(4, agent->first, agent_body(agent->first, agent->second));
    }
  }
  if (config.vault) write_vault(lines, *config.vault);
  if (config.git) write_git(lines, *config.git);
  if (config.mcp) write_mcp(lines, *config.mcp);
  if (config.update) {
    if (config.update->cache_ttl.is_zero()) {
      lines.value(config_key_row("update"), "{}");
    } else {
      lines.open(config_key_row("update"));
      lines.duration(config_key_row("update.cache_ttl"), config.update->cache_ttl);
    }
  }
  if (config.clipboard) {
    lines.open(config_key_row("clipboard"));
    lines.decimal(config_key_row("clipboard.auto_clear_duration"),
                  config.clipboard->auto_clear_duration);
    lines.boolean(config_key_row("clipboard.copyByDefault"), config.clipboard->copy_by_default);
    if (config.clipboard->print_by_default) {
      lines.boolean(config_key_row("clipboard.printByDefault"),
                    *config.clipboard->print_by_default);
    }
  }
  if (config.audit) {
    lines.open(config_key_row("audit"));
    const std::int64_t mebibytes = config.audit->max_size_bytes / kBytesPerMiB;
    if (mebibytes != 0) lines.decimal(config_key_row("audit.maxSizeMb"), mebibytes);
    lines.decimal(config_key_row("audit.maxBackups"), config.audit->max_backups);
    lines.decimal(config_key_row("audit.maxAgeDays"), config.audit->max_age_days);
  }
  if (config.logging) {
    if (config.logging->level.empty() && config.logging->format.empty()) {
      lines.value(config_key_row("logging"), "{}");
    } else {
      lines.open(config_key_row("logging"));
      if (!config.logging->level.empty())
        lines.text(config_key_row("logging.level"), config.logging->level);
      if (!config.logging->format.empty())
        lines.text(config_key_row("logging.format"), config.logging->format);
    }
  }
  if (config.security) write_security(lines, *config.security);

  if (!config.vault_dir.empty()) lines.text(config_key_row("vaultDir"), config.vault_dir);
  if (!config.default_agent.empty())
    lines.text(config_key_row("defaultAgent"), config.default_agent);
  if (!config.session_timeout.is_zero())
    lines.duration(config_key_row("sessionTimeout"), config.session_timeout);
  if (!config.session_max_lifetime.is_zero()) {
    lines.duration(config_key_row("sessionMaxLifetime"), config.session_max_lifetime);
  }
  const bool touch_id = config.auth_method == AuthMethod::kTouchId || config.use_touch_id == true;
  lines.value(config_key_row("authMethod"),
              auth_method_name(touch_id ? AuthMethod::kTouchId : AuthMethod::kPassphrase));
  if (config.use_touch_id) lines.boolean(config_key_row("useTouchID"), touch_id);

  if (config.profiles && !config.profiles->empty()) {
    lines.open(config_key_row("profiles"));
    for (const auto* profile : Lines::in_key_order(*config.profiles)) {
      if (profile->second.vault.empty()) {
        lines.out() += "    " + yaml::emit_go_yaml_key(profile->first, 4) + " {}\n";
      } else {
        Lines body;
        body.text(config_key_row("profiles.*.vault"), profile->second.vault);
        lines.entry(4, profile->first, body.out());
      }
    }
  }
  if (!config.default_profile.empty())
    lines.text(config_key_row("defaultProfile"), config.default_profile);
  if (!config.scan_patterns.empty()) write_scan_patterns(lines, config.scan_patterns);
  if (!config.payment_policies.empty()) {
    lines.open(config_key_row("paymentPolicies"));
    for (const auto* policy : Lines::in_key_order(config.payment_policies)) {
      lines.entry(4, policy->first, payment_policy_body(policy->second));
    }
  }
  return std::move(lines.out());
}

std::string render_config_text(std::string_view text, int key_column) {
  return scalar_text(text, key_column, key_column + 4);
}

void write_yaml_list_items(std::string& out, const std::vector<std::string>& items, int indent) {
  for (const std::string& item : items) {
    out.append(static_cast<std::size_t>(indent), ' ');
    out += "- ";
    out += scalar_text(item, indent, indent + 2);
    out += '\n';
  }
}

std::optional<std::uint32_t> parse_digit_field(std::string_view text, std::size_t min_length,
                                               std::size_t max_length) {
  if (text.size() < min_length || text.size() > max_length || text.size() > 9) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

std::optional<std::string> normalize_last_rotated(std::string_view text) {
  const std::size_t separator_at = text.find_first_of(" Tt");
  const std::string_view date = text.substr(0, separator_at);
  const std::vector<std::string_view> date_parts = split(date, '-');
  if (date_parts.size() != 3) return std::nullopt;
  auto year = parse_digit_field(date_parts[0], 4, 4);
  auto month = parse_digit_field(date_parts[1], 1, 2);
  auto day = parse_digit_field(date_parts[2], 1, 2);
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 ||
      *day > days_in_month(*year, *month)) {
    return std::nullopt;
  }
  std::uint32_t hour = 0, minute = 0, second = 0;
  std::string fraction;
  std::string zone = "Z";
  if (separator_at != std::string_view::npos) {
    const std::string_view time = text.substr(separator_at + 1);
    const std::size_t zone_at = time.find_first_of("Z+-");
    if (zone_at != std::string_view::npos && text[separator_at] == ' ') return std::nullopt;
    const std::string_view before_zone = time.substr(0, zone_at);
    const std::size_t dot = before_zone.find('.');
    const std::vector<std::string_view> clock = split(before_zone.substr(0, dot), ':');
    if (clock.size() != 3) return std::nullopt;
    auto h = parse_digit_field(clock[0], 1, 2);
    auto m = parse_digit_field(clock[1], 1, 2);
    auto s = parse_digit_field(clock[2], 1, 2);
    if (!h || !m || !s || *h > 23 || *m > 59 || *s > 59) return std::nullopt;
    hour = *h;
    minute = *m;
    second = *s;
    if (dot != std::string_view::npos) {
      const std::string_view digits = before_zone.substr(dot + 1);
      if (!parse_digit_field(digits, 1, 9)) return std::nullopt;
      fraction = digits;
      while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    }
    auto normalized = normalize_zone(zone_at == std::string_view::npos ? std::string_view()
                                                                       : time.substr(zone_at));
    if (!normalized) return std::nullopt;
    zone = *normalized;
  }
  std::string out = two_digits(*year / 100) + two_digits(*year % 100) + "-" + two_digits(*month) +
                    "-" + two_digits(*day) + "T" + two_digits(hour) + ":" + two_digits(minute) +
                    ":" + two_digits(second);
  if (!fraction.empty()) out += "." + fraction;
  return out + zone;
}

Result<void, IoError> write_file_atomically(const std::string& path, std::string_view bytes,
                                            FileOps& ops) {
  const std::string dir = parent_directory(path);
  const std::string name = utf8_lossy(file_name(path));
  std::array<std::uint8_t, 8> nonce{};
  if (auto drawn = ops.fill_random(nonce); !drawn) {
    return unexpected(IoError::with_message(IoError::from(drawn.error()).text()));
  }
  const std::string temp_path = (dir == "/" ? "/" : dir + "/") + "." + name + ".tmp-" +
                                std::to_string(::getpid()) + "-" + hex_encode(nonce);
  return replace_file_through(temp_path, path, bytes, ops);
}

Result<void, ConfigError> save_config(const Config& config, const std::string& path, FileOps& ops) {
  for (std::string_view rest = path; !rest.empty();) {
    const std::size_t slash = rest.find('/');
    if (rest.substr(0, slash) == "..") {
      return unexpected(ConfigError::validation("config file path escapes expected directory"));
    }
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  const std::string text = render_config_yaml(config);
  if (auto passed = gate_config_write(path); !passed) {
    return unexpected(ConfigError::pre_write_hook(std::move(passed).error()));
  }
  if (auto made = ensure_private_dir(parent_directory(path), ops); !made) {
    return unexpected(ConfigError::read(std::move(made).error()));
  }
  if (auto written = write_file_atomically(path, text, ops); !written) {
    return unexpected(ConfigError::read(std::move(written).error()));
  }
  return {};
}

Result<void, ConfigError> save_config_owned(const Config& config, std::string path, FileOps& ops) {
  return save_config(config, path, ops);
}

}  // namespace quillbox::core
