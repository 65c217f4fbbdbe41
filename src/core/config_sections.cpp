#include "core/config_sections.hpp"

#include <algorithm>
#include <limits>

#include "core/config_keys.hpp"
#include "core/config_values.hpp"

namespace quillbox::core {
namespace {

const char kApprovalRequiredWarning[] =
    "approval_required is deprecated and will be removed in a future version";
const char kPrintByDefaultWarning[] =
    "clipboard.printByDefault is deprecated; use clipboard.copyByDefault instead";
constexpr const ConfigKey& kValueApproval = config_key_row("security.value_approval");
constexpr const ConfigKey& kApprovalFallback = config_key_row("security.approval_fallback");

std::string security_warning() {
  return "security: an unrecognised value was ignored (value_approval accepts " +
         std::string(kValueApproval.choices) + ", approval_fallback accepts " +
         std::string(kApprovalFallback.choices) + ")";
}

// The given keys of one section mapping: a key the file does not write leaves the field at its
// default. Messages name the key unless the caller gives another name.
class SectionKeys {
 public:
  explicit SectionKeys(const yaml::Value& mapping) : map_(mapping) {}

  const yaml::Value* given(std::string_view key) const { return yaml_get_given(map_, key); }
  const yaml::Value* present(std::string_view key) const { return yaml_get(map_, key); }

  Result<void, ConfigError> text(std::string_view key, std::string& out,
                                 std::string_view name = {}) const {
    if (const yaml::Value* v = given(key)) out = TRY(read_config_string(*v, or_key(name, key)));
    return {};
  }
  Result<void, ConfigError> boolean(std::string_view key, bool& out,
                                    std::string_view name = {}) const {
    if (const yaml::Value* v = given(key)) out = TRY(read_config_bool(*v, or_key(name, key)));
    return {};
  }
  Result<void, ConfigError> integer(std::string_view key, std::int64_t& out) const {
    if (const yaml::Value* v = given(key)) out = TRY(read_config_int(*v, key));
    return {};
  }
  Result<void, ConfigError> duration(std::string_view key, ConfigDuration& out) const {
    if (const yaml::Value* v = given(key)) out = TRY(read_config_duration(*v, key));
    return {};
  }
  Result<void, ConfigError> list(std::string_view key, std::vector<std::string>& out) const {
    if (const yaml::Value* v = given(key)) out = TRY(read_config_string_list(*v, key));
    return {};
  }

 private:
  static std::string_view or_key(std::string_view name, std::string_view key) {
    return name.empty() ? key : name;
  }
  const yaml::Value& map_;
};

bool is_non_null(const yaml::Value* value) {
  return value != nullptr && !value->untagged().is_null();
}

Result<void, ConfigError> read_vault_auth(const SectionKeys& keys, VaultConfig& vault) {
  const yaml::Value* method = keys.given("authMethod");
  if (method != nullptr) {
    std::string text = TRY(read_config_string(*method, "vault.authMethod"));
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
  TRY(keys.boolean("useTouchID", vault.use_touch_id, "vault.useTouchID"));
  if (method == nullptr) {
    // The older form counts only when the newer key is not written.
    const yaml::Value* touch = keys.present("useTouchID");
    if (is_non_null(touch) && TRY(read_config_bool(*touch, "vault.useTouchID"))) {
      vault.unlock_method = AuthMethod::kTouchId;
    }
  }
  return {};
}

}  // namespace

Result<VaultConfig, ConfigError> parse_vault_section(const yaml::Value& value) {
  SectionKeys keys(*TRY(require_yaml_mapping(value)));
  VaultConfig vault;
  TRY(keys.text("path", vault.path, "vault.path"));
  if (const yaml::Value* v = keys.given("default_recipients"); is_non_null(v)) {
    vault.default_recipients = TRY(read_config_string_list(*v, "default_recipients"));
  }
  TRY(keys.boolean("confirm_remove", vault.confirm_remove));
  TRY(read_vault_auth(keys, vault));
  if (const yaml::Value* v = keys.given("legacy_mode"); is_non_null(v)) {
    vault.legacy_mode = TRY(read_config_bool(*v, "legacy_mode"));
  }
  TRY(keys.boolean("search_index", vault.search_index));
  TRY(keys.integer("search_workers", vault.search_workers));
  TRY(keys.boolean("search_index_cache", vault.search_index_cache));
  TRY(keys.integer("config_cache_entries", vault.config_cache_entries));
  TRY(keys.boolean("pseudonymize_paths", vault.pseudonymize_paths));
  TRY(keys.integer("scrypt_work_factor", vault.scrypt_work_factor));
  TRY(keys.boolean("auto_migrate_kdf", vault.auto_migrate_kdf));
  TRY(keys.boolean("auto_heal_zero_key", vault.auto_heal_zero_key));
  if (const yaml::Value* v = keys.given("last_rotated"); is_non_null(v)) {
    vault.last_rotated = TRY(read_config_string(*v, "last_rotated"));
  }
  TRY(keys.integer("format_version", vault.format_version));
  TRY(keys.integer("argon2id_time", vault.argon2id_time));
  TRY(keys.integer("argon2id_memory", vault.argon2id_memory));
  TRY(keys.integer("argon2id_threads", vault.argon2id_threads));
  TRY(keys.integer("manifest_generation", vault.manifest_generation));
  TRY(keys.duration("listing_cache_ttl", vault.listing_cache_ttl));
  if (const yaml::Value* v = keys.present("sync"); is_non_null(v)) {
    const yaml::Value* sync = TRY(require_yaml_mapping(*v));
    SyncConfig out;
    if (const yaml::Value* method = yaml_get(*sync, "method")) {
      out.method = TRY(read_config_string(*method, "sync.method"));
    }
    vault.sync = std::move(out);
  }
  return vault;
}

Result<GitConfig, ConfigError> parse_git_section(const yaml::Value& value) {
  SectionKeys keys(*TRY(require_yaml_mapping(value)));
  GitConfig git;
  TRY(keys.boolean("auto_push", git.auto_push));
  TRY(keys.boolean("auto_pull", git.auto_pull));
  TRY(keys.duration("auto_pull_interval", git.auto_pull_interval));
  TRY(keys.text("commit_template", git.commit_template));
  TRY(keys.text("author", git.author));
  TRY(keys.text("email", git.email));
  return git;
}

namespace {

Result<OAuthConfig, ConfigError> parse_oauth(const yaml::Value& value) {
  SectionKeys keys(*TRY(require_yaml_mapping(value)));
  OAuthConfig oauth;
  TRY(keys.duration("access_token_ttl", oauth.access_token_ttl));
  TRY(keys.duration("refresh_token_ttl", oauth.refresh_token_ttl));
  // Zero means "use the default", not "tokens expire at once".
  if (oauth.access_token_ttl.is_zero()) oauth.access_token_ttl = OAuthConfig{}.access_token_ttl;
  if (oauth.refresh_token_ttl.is_zero()) oauth.refresh_token_ttl = OAuthConfig{}.refresh_token_ttl;
  return oauth;
}

Result<PerplexityConfig, ConfigError> parse_perplexity(const yaml::Value& value) {
  SectionKeys keys(*TRY(require_yaml_mapping(value)));
  PerplexityConfig out;
  TRY(keys.text("api_key", out.api_key));
  TRY(keys.text("base_url", out.base_url));
  TRY(keys.integer("rate_limit_per_min", out.rate_limit_per_min));
  TRY(keys.boolean("allow_private", out.allow_private));
  return out;
}

}  // namespace

Result<MCPConfig, ConfigError> parse_mcp_section(const yaml::Value& value,
                                                 std::vector<std::string>& warnings) {
  SectionKeys keys(*TRY(require_yaml_mapping(value)));
  MCPConfig mcp;
  if (const yaml::Value* v = keys.present("approval_required"); is_non_null(v)) {
    if (TRY(read_config_bool(*v, "approval_required"))) {
      warnings.emplace_back(kApprovalRequiredWarning);
      mcp.approval_required = true;
    }
  }
  TRY(keys.integer("port", mcp.port));
  TRY(keys.text("bind", mcp.bind));
  TRY(keys.boolean("stdio", mcp.stdio));
  TRY(keys.text("httpTokenFile", mcp.http_token_file));
  TRY(keys.text("otlp_endpoint", mcp.otlp_endpoint));
  TRY(keys.duration("read_header_timeout", mcp.read_header_timeout));
  TRY(keys.duration("read_timeout", mcp.read_timeout));
  TRY(keys.duration("write_timeout", mcp.write_timeout));
  TRY(keys.duration("shutdown_timeout", mcp.shutdown_timeout));
  TRY(keys.duration("approval_timeout", mcp.approval_timeout));
  TRY(keys.integer("rate_limit", mcp.rate_limit));
  TRY(keys.list("trusted_proxy_ips", mcp.trusted_proxy_ips));
  TRY(keys.boolean("metrics_auth_required", mcp.metrics_auth_required));
  TRY(keys.text("tls_cert_file", mcp.tls_cert_file));
  TRY(keys.text("tls_key_file", mcp.tls_key_file));
  TRY(keys.text("tls_client_ca_file", mcp.tls_client_ca_file));
  TRY(keys.text("approval_tls_cert_file", mcp.approval_tls_cert_file));
  TRY(keys.text("approval_tls_key_file", mcp.approval_tls_key_file));
  TRY(keys.boolean("mtls_enabled", mcp.mtls_enabled));
  TRY(keys.boolean("allow_insecure_bind", mcp.allow_insecure_bind));
  if (const yaml::Value* v = keys.given("oauth"); is_non_null(v)) mcp.oauth = TRY(parse_oauth(*v));
  if (const yaml::Value* v = keys.given("perplexity"); is_non_null(v)) {
    mcp.perplexity = TRY(parse_perplexity(*v));
  }
  return mcp;
}

Result<UpdateConfig, ConfigError> parse_update_section(const yaml::Value& value) {
  SectionKeys keys(*TRY(require_yaml_mapping(value)));
  UpdateConfig update;
  TRY(keys.duration("cache_ttl", update.cache_ttl));
  return update;
}

Result<ClipboardConfig, ConfigError> parse_clipboard_section(const yaml::Value& value,
                                                             std::vector<std::string>& warnings,
                                                             std::atomic<bool>& once) {
  SectionKeys keys(*TRY(require_yaml_mapping(value)));
  ClipboardConfig clipboard;
  TRY(keys.integer("auto_clear_duration", clipboard.auto_clear_duration));
  const yaml::Value* print = keys.given("printByDefault");
  if (const yaml::Value* copy = keys.given("copyByDefault")) {
    clipboard.copy_by_default = TRY(read_config_bool(*copy, "copyByDefault"));
  } else if (print != nullptr) {
    clipboard.copy_by_default = TRY(read_config_bool(*print, "printByDefault"));
    if (!once.exchange(true)) warnings.emplace_back(kPrintByDefaultWarning);
  }
  if (is_non_null(print))
    clipboard.print_by_default = TRY(read_config_bool(*print, "printByDefault"));
  return clipboard;
}

Result<AuditConfig, ConfigError> parse_audit_section(const yaml::Value& value) {
  SectionKeys keys(*TRY(require_yaml_mapping(value)));
  AuditConfig audit;
  if (const yaml::Value* v = keys.given("maxSizeMb")) {
    std::int64_t mib = TRY(read_config_int(*v, "maxSizeMb"));
    // The earlier tool let the product wrap around into a meaningless (even negative) size.
    if (__builtin_mul_overflow(mib, kBytesPerMiB, &audit.max_size_bytes)) {
      return unexpected(ConfigError::invalid(
          "maxSizeMb must be at most " +
          std::to_string(std::numeric_limits<std::int64_t>::max() / kBytesPerMiB)));
    }
  }
  TRY(keys.integer("maxBackups", audit.max_backups));
  TRY(keys.integer("maxAgeDays", audit.max_age_days));
  return audit;
}

Result<LoggingConfig, ConfigError> parse_logging_section(const yaml::Value& value) {
  SectionKeys keys(*TRY(require_yaml_mapping(value)));
  LoggingConfig logging;
  TRY(keys.text("level", logging.level));
  TRY(keys.text("format", logging.format));
  return logging;
}

Result<SecurityConfig, ConfigError> parse_security_section(const yaml::Value& value) {
  SectionKeys keys(*TRY(require_yaml_mapping(value)));
  SecurityConfig security;
  TRY(keys.boolean("disable_env_passphrase", security.disable_env_passphrase));
  TRY(keys.boolean("allow_env_passphrase", security.allow_env_passphrase));
  return security;
}

Result<std::vector<CustomPattern>, ConfigError> parse_scan_patterns(const yaml::Value& value) {
  std::vector<CustomPattern> patterns;
  const yaml::Value& list = value.untagged();
  if (!list.is_sequence()) return patterns;
  for (const yaml::Value& item : list.items()) {
    CustomPattern pattern;
    if (item.untagged().is_mapping()) {
      for (auto [key, field] : {std::pair{"name", &pattern.name},
                                {"pattern", &pattern.pattern},
                                {"description", &pattern.description},
                                {"severity", &pattern.severity}}) {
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
  const yaml::Value* security = document->untagged().find("security");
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
  const yaml::Value* gate = security->find("gate");
  if (gate == nullptr || !gate->untagged().is_mapping()) return std::nullopt;
  const yaml::Value* counter = gate->untagged().find("counter");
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
  const yaml::Value* mac = gate->untagged().find("mac");
  if (mac != nullptr && mac->untagged().is_string()) {
    const std::string& text = mac->untagged().text();
    if (text.size() == 64 && std::all_of(text.begin(), text.end(), is_hex_digit)) seal.mac = text;
  }
  return seal;
}

}  // namespace quillbox::core
