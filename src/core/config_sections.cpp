#include "core/config_sections.hpp"

#include <algorithm>
#include <limits>

#include "core/config_keys.hpp"
#include "core/config_values.hpp"

namespace quillbox::core {
namespace {

constexpr const ConfigKey& kValueApproval = config_key_row("security.value_approval");
constexpr const ConfigKey& kApprovalFallback = config_key_row("security.approval_fallback");

std::string approval_required_warning() {
  return std::string(config_key_row("mcp.approval_required").name()) +
         " is deprecated and will be removed in a future version";
}

std::string print_by_default_warning() {
  return std::string(config_key_row("clipboard.printByDefault").path) + " is deprecated; use " +
         std::string(config_key_row("clipboard.copyByDefault").path) + " instead";
}

std::string security_warning() {
  return std::string(config_key_row("security").name()) + ": an unrecognised value was ignored (" +
         std::string(kValueApproval.name()) + " accepts " + std::string(kValueApproval.choices) +
         ", " + std::string(kApprovalFallback.name()) + " accepts " +
         std::string(kApprovalFallback.choices) + ")";
}

// How a message names a key: by its own name ("confirm_remove") or by its path ("vault.path").
enum class Named : std::uint8_t { kName, kPath };

constexpr std::string_view shown(const ConfigKey& key, Named named) {
  return named == Named::kPath ? key.path : key.name();
}

// The given keys of one section mapping, each by its row: a key the file does not write leaves
// the field at its default. Messages name the key by its own name unless the caller asks for
// its path.
class SectionKeys {
 public:
  explicit SectionKeys(const yaml::Value& mapping) : map_(mapping) {}

  const yaml::Value* given(const ConfigKey& key) const { return yaml_get_given(map_, key.name()); }
  const yaml::Value* present(const ConfigKey& key) const { return yaml_get(map_, key.name()); }

  Result<void, ConfigError> text(const ConfigKey& key, std::string& out,
                                 Named named = Named::kName) const {
    if (const yaml::Value* v = given(key)) out = TRY(read_config_string(*v, shown(key, named)));
    return {};
  }
  Result<void, ConfigError> boolean(const ConfigKey& key, bool& out,
                                    Named named = Named::kName) const {
    if (const yaml::Value* v = given(key)) out = TRY(read_config_bool(*v, shown(key, named)));
    return {};
  }
  Result<void, ConfigError> integer(const ConfigKey& key, std::int64_t& out) const {
    if (const yaml::Value* v = given(key)) out = TRY(read_config_int(*v, key.name()));
    return {};
  }
  Result<void, ConfigError> duration(const ConfigKey& key, ConfigDuration& out) const {
    if (const yaml::Value* v = given(key)) out = TRY(read_config_duration(*v, key.name()));
    return {};
  }
  Result<void, ConfigError> list(const ConfigKey& key, std::vector<std::string>& out) const {
    if (const yaml::Value* v = given(key)) out = TRY(read_config_string_list(*v, key.name()));
    return {};
  }

 private:
  const yaml::Value& map_;
};

bool is_non_null(const yaml::Value* value) {
  return value != nullptr && !value->untagged().is_null();
}

Result<void, ConfigError> read_vault_auth(const SectionKeys& keys, VaultConfig& vault) {
  const yaml::Value* method = keys.given(config_key_row("vault.authMethod"));
  if (method != nullptr) {
    std::string text = TRY(read_config_string(*method, config_key_row("vault.authMethod").path));
    if (!text.empty()) {
      auto parsed = parse_auth_method(text);
      if (parsed) {
        vault.unlock_method = *parsed;
        vault.auth_method = *parsed;
      } else {
        vault.auth_method_unrecognised = std::move(text);
      }
    }
  }
  TRY(keys.boolean(config_key_row("vault.useTouchID"), vault.use_touch_id, Named::kPath));
  if (method == nullptr) {
    // The older form counts only when the newer key is not written.
    const yaml::Value* touch = keys.present(config_key_row("vault.useTouchID"));
    if (is_non_null(touch) &&
        TRY(read_config_bool(*touch, config_key_row("vault.useTouchID").path))) {
      vault.unlock_method = AuthMethod::kTouchId;
    }
  }
  return {};
}

}  // namespace

Result<VaultConfig, ConfigError> parse_vault_section(const yaml::Value& value) {
  SectionKeys keys(*TRY(require_yaml_mapping(value)));
  VaultConfig vault;
  TRY(keys.text(config_key_row("vault.path"), vault.path, Named::kPath));
  if (const yaml::Value* v = keys.given(config_key_row("vault.default_recipients"));
      is_non_null(v)) {
    vault.default_recipients =
        TRY(read_config_string_list(*v, config_key_row("vault.default_recipients").name()));
  }
  TRY(keys.boolean(config_key_row("vault.confirm_remove"), vault.confirm_remove));
  TRY(read_vault_auth(keys, vault));
  if (const yaml::Value* v = keys.given(config_key_row("vault.legacy_mode")); is_non_null(v)) {
    vault.legacy_mode = TRY(read_config_bool(*v, config_key_row("vault.legacy_mode").name()));
  }
  TRY(keys.boolean(config_key_row("vault.search_index"), vault.search_index));
  TRY(keys.integer(config_key_row("vault.search_workers"), vault.search_workers));
  TRY(keys.boolean(config_key_row("vault.search_index_cache"), vault.search_index_cache));
  TRY(keys.integer(config_key_row("vault.config_cache_entries"), vault.config_cache_entries));
  TRY(keys.boolean(config_key_row("vault.pseudonymize_paths"), vault.pseudonymize_paths));
  TRY(keys.integer(config_key_row("vault.scrypt_work_factor"), vault.scrypt_work_factor));
  TRY(keys.boolean(config_key_row("vault.auto_migrate_kdf"), vault.auto_migrate_kdf));
  TRY(keys.boolean(config_key_row("vault.auto_heal_zero_key"), vault.auto_heal_zero_key));
  if (const yaml::Value* v = keys.given(config_key_row("vault.last_rotated")); is_non_null(v)) {
    vault.last_rotated = TRY(read_config_string(*v, config_key_row("vault.last_rotated").name()));
  }
  TRY(keys.integer(config_key_row("vault.format_version"), vault.format_version));
  TRY(keys.integer(config_key_row("vault.argon2id_time"), vault.argon2id_time));
  TRY(keys.integer(config_key_row("vault.argon2id_memory"), vault.argon2id_memory));
  TRY(keys.integer(config_key_row("vault.argon2id_threads"), vault.argon2id_threads));
  TRY(keys.integer(config_key_row("vault.manifest_generation"), vault.manifest_generation));
  TRY(keys.duration(config_key_row("vault.listing_cache_ttl"), vault.listing_cache_ttl));
  if (const yaml::Value* v = keys.present(config_key_row("vault.sync")); is_non_null(v)) {
    const yaml::Value* sync = TRY(require_yaml_mapping(*v));
    SyncConfig out;
    constexpr const ConfigKey& kMethod = config_key_row("vault.sync.method");
    if (const yaml::Value* method = yaml_get(*sync, kMethod.name())) {
      // Named below the vault section, as the earlier tool named it.
      out.method = TRY(read_config_string(
          *method, kMethod.path.substr(config_key_row("vault").path.size() + 1)));
    }
    vault.sync = std::move(out);
  }
  return vault;
}

Result<GitConfig, ConfigError> parse_git_section(const yaml::Value& value) {
  SectionKeys keys(*TRY(require_yaml_mapping(value)));
  GitConfig git;
  TRY(keys.boolean(config_key_row("git.auto_push"), git.auto_push));
  TRY(keys.boolean(config_key_row("git.auto_pull"), git.auto_pull));
  TRY(keys.duration(config_key_row("git.auto_pull_interval"), git.auto_pull_interval));
  TRY(keys.text(config_key_row("git.commit_template"), git.commit_template));
  TRY(keys.text(config_key_row("git.author"), git.author));
  TRY(keys.text(config_key_row("git.email"), git.email));
  return git;
}

namespace {

Result<OAuthConfig, ConfigError> parse_oauth(const yaml::Value& value) {
  SectionKeys keys(*TRY(require_yaml_mapping(value)));
  OAuthConfig oauth;
  TRY(keys.duration(config_key_row("mcp.oauth.access_token_ttl"), oauth.access_token_ttl));
  TRY(keys.duration(config_key_row("mcp.oauth.refresh_token_ttl"), oauth.refresh_token_ttl));
  // Zero means "use the default", not "tokens expire at once".
  if (oauth.access_token_ttl.is_zero()) oauth.access_token_ttl = OAuthConfig{}.access_token_ttl;
  if (oauth.refresh_token_ttl.is_zero()) oauth.refresh_token_ttl = OAuthConfig{}.refresh_token_ttl;
  return oauth;
}

Result<PerplexityConfig, ConfigError> parse_perplexity(const yaml::Value& value) {
  SectionKeys keys(*TRY(require_yaml_mapping(value)));
  PerplexityConfig out;
  TRY(keys.text(config_key_row("mcp.perplexity.api_key"), out.api_key));
  TRY(keys.text(config_key_row("mcp.perplexity.base_url"), out.base_url));
  TRY(keys.integer(config_key_row("mcp.perplexity.rate_limit_per_min"), out.rate_limit_per_min));
  TRY(keys.boolean(config_key_row("mcp.perplexity.allow_private"), out.allow_private));
  return out;
}

}  // namespace

Result<MCPConfig, ConfigError> parse_mcp_section(const yaml::Value& value,
                                                 std::vector<std::string>& warnings) {
  SectionKeys keys(*TRY(require_yaml_mapping(value)));
  MCPConfig mcp;
  if (const yaml::Value* v = keys.present(config_key_row("mcp.approval_required"));
      is_non_null(v)) {
    if (TRY(read_config_bool(*v, config_key_row("mcp.approval_required").name()))) {
      warnings.push_back(approval_required_warning());
      mcp.approval_required = true;
    }
  }
  TRY(keys.integer(config_key_row("mcp.port"), mcp.port));
  TRY(keys.text(config_key_row("mcp.bind"), mcp.bind));
  TRY(keys.boolean(config_key_row("mcp.stdio"), mcp.stdio));
  TRY(keys.text(config_key_row("mcp.httpTokenFile"), mcp.http_token_file));
  TRY(keys.text(config_key_row("mcp.otlp_endpoint"), mcp.otlp_endpoint));
  TRY(keys.duration(config_key_row("mcp.read_header_timeout"), mcp.read_header_timeout));
  TRY(keys.duration(config_key_row("mcp.read_timeout"), mcp.read_timeout));
  TRY(keys.duration(config_key_row("mcp.write_timeout"), mcp.write_timeout));
  TRY(keys.duration(config_key_row("mcp.shutdown_timeout"), mcp.shutdown_timeout));
  TRY(keys.duration(config_key_row("mcp.approval_timeout"), mcp.approval_timeout));
  TRY(keys.integer(config_key_row("mcp.rate_limit"), mcp.rate_limit));
  TRY(keys.list(config_key_row("mcp.trusted_proxy_ips"), mcp.trusted_proxy_ips));
  TRY(keys.boolean(config_key_row("mcp.metrics_auth_required"), mcp.metrics_auth_required));
  TRY(keys.text(config_key_row("mcp.tls_cert_file"), mcp.tls_cert_file));
  TRY(keys.text(config_key_row("mcp.tls_key_file"), mcp.tls_key_file));
  TRY(keys.text(config_key_row("mcp.tls_client_ca_file"), mcp.tls_client_ca_file));
  TRY(keys.text(config_key_row("mcp.approval_tls_cert_file"), mcp.approval_tls_cert_file));
  TRY(keys.text(config_key_row("mcp.approval_tls_key_file"), mcp.approval_tls_key_file));
  TRY(keys.boolean(config_key_row("mcp.mtls_enabled"), mcp.mtls_enabled));
  TRY(keys.boolean(config_key_row("mcp.allow_insecure_bind"), mcp.allow_insecure_bind));
  if (const yaml::Value* v = keys.given(config_key_row("mcp.oauth")); is_non_null(v))
    mcp.oauth = TRY(parse_oauth(*v));
  if (const yaml::Value* v = keys.given(config_key_row("mcp.perplexity")); is_non_null(v)) {
    mcp.perplexity = TRY(parse_perplexity(*v));
  }
  return mcp;
}

Result<UpdateConfig, ConfigError> parse_update_section(const yaml::Value& value) {
  SectionKeys keys(*TRY(require_yaml_mapping(value)));
  UpdateConfig update;
  TRY(keys.duration(config_key_row("update.cache_ttl"), update.cache_ttl));
  return update;
}

Result<ClipboardConfig, ConfigError> parse_clipboard_section(const yaml::Value& value,
                                                             std::vector<std::string>& warnings,
                                                             std::atomic<bool>& once) {
  SectionKeys keys(*TRY(require_yaml_mapping(value)));
  ClipboardConfig clipboard;
  TRY(keys.integer(config_key_row("clipboard.auto_clear_duration"), clipboard.auto_clear_duration));
  const yaml::Value* print = keys.given(config_key_row("clipboard.printByDefault"));
  if (const yaml::Value* copy = keys.given(config_key_row("clipboard.copyByDefault"))) {
    clipboard.copy_by_default =
        TRY(read_config_bool(*copy, config_key_row("clipboard.copyByDefault").name()));
  } else if (print != nullptr) {
    clipboard.copy_by_default =
        TRY(read_config_bool(*print, config_key_row("clipboard.printByDefault").name()));
    if (!once.exchange(true)) warnings.push_back(print_by_default_warning());
  }
  if (is_non_null(print))
    clipboard.print_by_default =
        TRY(read_config_bool(*print, config_key_row("clipboard.printByDefault").name()));
  return clipboard;
}

Result<AuditConfig, ConfigError> parse_audit_section(const yaml::Value& value) {
  SectionKeys keys(*TRY(require_yaml_mapping(value)));
  AuditConfig audit;
  if (const yaml::Value* v = keys.given(config_key_row("audit.maxSizeMb"))) {
    std::int64_t mib = TRY(read_config_int(*v, config_key_row("audit.maxSizeMb").name()));
    // The earlier tool let the product wrap around into a meaningless (even negative) size.
    if (__builtin_mul_overflow(mib, kBytesPerMiB, &audit.max_size_bytes)) {
      return unexpected(ConfigError::invalid(
          std::string(config_key_row("audit.maxSizeMb").name()) + " must be at most " +
          std::to_string(std::numeric_limits<std::int64_t>::max() / kBytesPerMiB)));
    }
  }
  TRY(keys.integer(config_key_row("audit.maxBackups"), audit.max_backups));
  TRY(keys.integer(config_key_row("audit.maxAgeDays"), audit.max_age_days));
  return audit;
}

Result<LoggingConfig, ConfigError> parse_logging_section(const yaml::Value& value) {
  SectionKeys keys(*TRY(require_yaml_mapping(value)));
  LoggingConfig logging;
  TRY(keys.text(config_key_row("logging.level"), logging.level));
  TRY(keys.text(config_key_row("logging.format"), logging.format));
  return logging;
}

Result<SecurityConfig, ConfigError> parse_security_section(const yaml::Value& value) {
  SectionKeys keys(*TRY(require_yaml_mapping(value)));
  SecurityConfig security;
  TRY(keys.boolean(config_key_row("security.disable_env_passphrase"),
                   security.disable_env_passphrase));
  TRY(keys.boolean(config_key_row("security.allow_env_passphrase"), security.allow_env_passphrase));
  return security;
}

Result<std::vector<CustomPattern>, ConfigError> parse_scan_patterns(const yaml::Value& value) {
  std::vector<CustomPattern> patterns;
  const yaml::Value& list = value.untagged();
  if (!list.is_sequence()) return patterns;
  for (const yaml::Value& item : list.items()) {
    CustomPattern pattern;
    if (item.untagged().is_mapping()) {
      for (auto [key, field] :
           {std::pair{config_key_row("scan_patterns.*.name").name(), &pattern.name},
            {config_key_row("scan_patterns.*.pattern").name(), &pattern.pattern},
            {config_key_row("scan_patterns.*.description").name(), &pattern.description},
            {config_key_row("scan_patterns.*.severity").name(), &pattern.severity}}) {
        if (const yaml::Value* v = yaml_get(item, key)) *field = TRY(read_config_string(*v, key));
      }
    }
    patterns.push_back(std::move(pattern));
  }
  return patterns;
}

namespace {

// The document's "security" mapping, tags looked through; null when there is none.
const yaml::Value* raw_security(const yaml::Value* document) {
  if (document == nullptr || !document->untagged().is_mapping()) return nullptr;
  const yaml::Value* security = document->untagged().find(config_key_row("security").name());
  if (security == nullptr || !security->untagged().is_mapping()) return nullptr;
  return &security->untagged();
}

// Unset for absent or null; `unrecognised` is set for a value the parser does not know.
template <class T>
std::optional<T> raw_setting(const yaml::Value& security, std::string_view key,
                             std::optional<T> (*parse)(std::string_view), bool& unrecognised) {
  const yaml::Value* v = security.find(key);
  if (v == nullptr || v->untagged().is_null()) return std::nullopt;
  std::optional<T> parsed;
  if (v->untagged().is_string()) parsed = parse(v->untagged().text());
  if (!parsed) unrecognised = true;
  return parsed;
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

RawApprovalSettings read_raw_approval_settings(const yaml::Value* document,
                                               std::vector<std::string>& warnings) {
  RawApprovalSettings out;
  const yaml::Value* security = raw_security(document);
  if (security == nullptr) return out;
  bool unrecognised = false;
  out.value_approval =
      raw_setting(*security, kValueApproval.name(), &parse_value_approval_mode, unrecognised);
  out.approval_fallback =
      raw_setting(*security, kApprovalFallback.name(), &parse_approval_fallback, unrecognised);
  if (unrecognised) {
    std::string warning = security_warning();
    if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end()) {
      warnings.push_back(std::move(warning));
    }
  }
  return out;
}

std::optional<GateSeal> read_raw_gate_seal(const yaml::Value* document) {
  const yaml::Value* security = raw_security(document);
  if (security == nullptr) return std::nullopt;
  const yaml::Value* gate = security->find(config_key_row("security.gate").name());
  if (gate == nullptr || !gate->untagged().is_mapping()) return std::nullopt;
  const yaml::Value* counter =
      gate->untagged().find(config_key_row("security.gate.counter").name());
  if (counter == nullptr) return std::nullopt;
  GateSeal seal;
  const yaml::Value& n = counter->untagged();
  if (n.kind() == yaml::Value::Kind::Int && n.as_int() >= 0) {
    seal.counter = static_cast<std::uint64_t>(n.as_int());
  } else if (n.kind() == yaml::Value::Kind::Uint) {
    seal.counter = n.as_uint();
  } else {
    return std::nullopt;
  }
  const yaml::Value* mac = gate->untagged().find(config_key_row("security.gate.mac").name());
  if (mac != nullptr && mac->untagged().is_string()) {
    const std::string& text = mac->untagged().text();
    if (text.size() == 64 && std::all_of(text.begin(), text.end(), is_hex_digit)) seal.mac = text;
  }
  return seal;
}

}  // namespace quillbox::core
