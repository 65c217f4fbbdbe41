// Every key of a vault's "config.yaml", one row each: its dotted path, the Go type the typed
// decoding checks it against, its default, the words it accepts, and how the commands treat
// it. The typed decoding's record types are built from these rows, and `config get` and
// `config set` ask them which keys are secret, sealed or reserved.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillbox::core {

enum ConfigKeyFlag : std::uint8_t {
  kKeySecret = 1,       // its value is a credential: masked, and released only through the gate
  kKeySealed = 2,       // covered by the gate seal: `config set` changes it under the vault lock
  kKeyReserved = 4,     // written only by a sealed change or the migration cutover
  kKeyRaw = 8,          // not in the typed records: read from the generic value of the text
  kKeyDeprecated = 16,  // read with a warning
  kKeyUnkept = 32,      // checked by the typed decoding, never kept
};

struct ConfigKey {
  // Mapping keys joined with "."; "*" stands for a name the user chooses (agents.*.tier) and
  // for the index of a list item (scan_patterns.*.name).
  std::string_view path;
  // The Go type of the earlier tool's record field: "string", "*bool", "time.Duration",
  // "[]string", "map[string]AgentProfile", "*VaultConfig" (a section). Empty for a raw key.
  std::string_view go_type;
  // The value in force when the key's section is written without it, as `config get` prints
  // it; empty when that is the empty value.
  std::string_view fallback;
  // The words the value must be one of, joined by "|" (compared after trimming, in lower case
  // for the sealed settings); empty when any value of the type is accepted.
  std::string_view choices;
  std::uint8_t flags = 0;

  constexpr bool has(ConfigKeyFlag flag) const { return (flags & flag) != 0; }
  // The path's last segment: the key as its own mapping writes it.
  constexpr std::string_view name() const { return path.substr(path.rfind('.') + 1); }
  // The record type the rows beneath this one make up ("VaultConfig" for a section, a map's or a
  // list's element record); empty for a row with none beneath it.
  std::string_view record_type() const;
};

namespace key_rows {

inline constexpr std::uint8_t kSecret = kKeySecret;
inline constexpr std::uint8_t kSealedRaw = kKeySealed | kKeyRaw;
inline constexpr std::uint8_t kReservedRaw = kKeyReserved | kKeyRaw;

// Within a parent, rows keep the earlier tool's field order: the typed decoding reports in it.
inline constexpr ConfigKey kConfigKeyRows[] = {
    {"agents", "map[string]AgentProfile", "", "", 0},
    {"agents.*.tier", "*string", "", "", 0},
    {"agents.*.approvalMode", "*string", "", "none|deny|prompt", 0},
    {"agents.*.allowedPaths", "[]string", "", "", 0},
    {"agents.*.redactFields", "[]string", "", "", 0},
    {"agents.*.perToolRedactFields", "map[string][]string", "", "", 0},
    {"agents.*.canWrite", "*bool", "", "", 0},
    {"agents.*.canRunCommands", "*bool", "", "", 0},
    {"agents.*.canManageConfig", "*bool", "", "", 0},
    {"agents.*.canUseClipboard", "*bool", "", "", 0},
    {"agents.*.canUseAutotype", "*bool", "", "", 0},
    {"agents.*.canReadValues", "*bool", "", "", 0},
    {"agents.*.exposeValueTools", "*bool", "", "", 0},
    {"agents.*.autoUnseal", "*bool", "", "", 0},
    {"agents.*.requireApproval", "*bool", "", "", 0},
    {"agents.*.approvalTimeout", "*time.Duration", "", "", 0},
    {"agents.*.allowed_tools", "[]string", "", "", 0},
    {"agents.*.max_reads_per_hour", "*int", "", "", 0},
    {"agents.*.max_reads_per_day", "*int", "", "", 0},
    {"agents.*.max_secrets_in_session", "*int", "", "", 0},
    {"agents.*.dynamicProviders", "map[string][]string", "", "", 0},
    {"agents.*.allowedEnvVars", "[]string", "", "", 0},
    {"agents.*.allowedExecutables", "[]string", "", "", 0},
    {"agents.*.promptInjectionMode", "*string", "", "off|log-only|wrap|deny", 0},
    {"agents.*.pre_call_hooks", "[]string", "", "", kKeyUnkept},
    {"agents.*.post_call_hooks", "[]string", "", "", kKeyUnkept},
    {"agents.*.skillPath", "*string", "", "", 0},
    {"agents.*.skillVersion", "*string", "", "", 0},
    {"agents.*.exposePaymentValues", "*bool", "", "", 0},
    {"agents.*.paymentPolicy", "*string", "", "", 0},

    {"vault", "*VaultConfig", "", "", 0},
    {"vault.path", "string", "", "", 0},
    {"vault.default_recipients", "[]string", "", "", 0},
    {"vault.confirm_remove", "bool", "false", "", 0},
    // Left out, the vault section names no method and the top level's counts.
    {"vault.authMethod", "string", "", "passphrase|touchid", 0},
    {"vault.useTouchID", "bool", "false", "", 0},
    {"vault.legacy_mode", "*bool", "", "", 0},
    {"vault.search_index", "bool", "true", "", 0},
    {"vault.search_workers", "int", "0", "", 0},
    {"vault.search_index_cache", "bool", "false", "", 0},
    {"vault.config_cache_entries", "int", "0", "", 0},
    {"vault.pseudonymize_paths", "bool", "false", "", 0},
    {"vault.scrypt_work_factor", "int", "18", "", 0},
    {"vault.auto_migrate_kdf", "bool", "false", "", 0},
    {"vault.auto_heal_zero_key", "bool", "true", "", 0},
    {"vault.last_rotated", "time.Time", "", "", 0},
    {"vault.format_version", "int", "1", "", 0},
    {"vault.argon2id_time", "int", "0", "", 0},
    {"vault.argon2id_memory", "int", "0", "", 0},
    {"vault.argon2id_threads", "int", "0", "", 0},
    {"vault.listing_cache_ttl", "time.Duration", "0s", "", 0},
    {"vault.manifest_generation", "int", "0", "", 0},
    {"vault.sync", "*SyncConfig", "", "", 0},
    {"vault.sync.method", "string", "", "", 0},

    {"git", "*GitConfig", "", "", 0},
    {"git.commit_template", "string", "Update from Orvanel Vault", "", 0},
    {"git.author", "string", "", "", 0},
    {"git.email", "string", "", "", 0},
    {"git.auto_push", "bool", "true", "", 0},
    {"git.auto_pull", "bool", "true", "", 0},
    {"git.auto_pull_interval", "time.Duration", "10s", "", 0},

    {"mcp", "*MCPConfig", "", "", 0},
    {"mcp.port", "int", "8080", "", 0},
    {"mcp.bind", "string", "127.0.0.1", "", 0},
    {"mcp.httpTokenFile", "string", "auto", "", 0},
    {"mcp.otlp_endpoint", "string", "", "", 0},
    {"mcp.stdio", "bool", "false", "", 0},
    {"mcp.approval_required", "bool", "false", "", kKeyDeprecated},
    {"mcp.read_header_timeout", "time.Duration", "5s", "", 0},
    {"mcp.read_timeout", "time.Duration", "10s", "", 0},
    {"mcp.write_timeout", "time.Duration", "10s", "", 0},
    {"mcp.shutdown_timeout", "time.Duration", "5s", "", 0},
    {"mcp.approval_timeout", "time.Duration", "30s", "", 0},
    {"mcp.rate_limit", "int", "60", "", 0},
    {"mcp.trusted_proxy_ips", "[]string", "", "", 0},
    {"mcp.metrics_auth_required", "bool", "true", "", 0},
    {"mcp.tls_cert_file", "string", "", "", 0},
    {"mcp.tls_key_file", "string", "", "", 0},
    {"mcp.tls_client_ca_file", "string", "", "", 0},
    {"mcp.approval_tls_cert_file", "string", "", "", 0},
    {"mcp.approval_tls_key_file", "string", "", "", 0},
    {"mcp.mtls_enabled", "bool", "false", "", 0},
    {"mcp.allow_insecure_bind", "bool", "false", "", 0},
    {"mcp.oauth", "*OAuthConfig", "", "", 0},
    {"mcp.oauth.access_token_ttl", "time.Duration", "24h0m0s", "", 0},
    {"mcp.oauth.refresh_token_ttl", "time.Duration", "720h0m0s", "", 0},
    {"mcp.perplexity", "*PerplexityConfig", "", "", 0},
    {"mcp.perplexity.api_key", "string", "", "", kSecret},
    {"mcp.perplexity.base_url", "string", "", "", 0},
    {"mcp.perplexity.rate_limit_per_min", "int", "0", "", 0},
    {"mcp.perplexity.allow_private", "bool", "false", "", 0},

    {"update", "*UpdateConfig", "", "", 0},
    {"update.cache_ttl", "time.Duration", "24h0m0s", "", 0},

    {"clipboard", "*ClipboardConfig", "", "", 0},
    {"clipboard.auto_clear_duration", "int", "30", "", 0},
    {"clipboard.copyByDefault", "bool", "true", "", 0},
    {"clipboard.printByDefault", "bool", "", "", kKeyDeprecated},

    {"audit", "*AuditConfig", "", "", 0},
    {"audit.maxSizeMb", "int64", "100", "", 0},
    {"audit.maxBackups", "int", "5", "", 0},
    {"audit.maxAgeDays", "int", "30", "", 0},

    {"logging", "*LoggingConfig", "", "", 0},
    {"logging.level", "string", "warn", "", 0},
    {"logging.format", "string", "text", "", 0},

    {"security", "*SecurityConfig", "", "", 0},
    {"security.disable_env_passphrase", "bool", "false", "", kSecret},
    {"security.allow_env_passphrase", "bool", "false", "", kSecret},
    {"security.value_approval", "", "", "required|off", kSealedRaw},
    {"security.approval_fallback", "", "", "device_password|none|passphrase_tty", kSealedRaw},
    {"security.gate", "", "", "", kReservedRaw},
    {"security.gate.counter", "", "", "", kReservedRaw},
    {"security.gate.mac", "", "", "", kReservedRaw},

    {"vaultDir", "string", "", "", 0},
    {"defaultAgent", "string", "default", "", 0},
    {"sessionTimeout", "time.Duration", "15m0s", "", 0},
    {"sessionMaxLifetime", "time.Duration", "8h0m0s", "", 0},
    {"authMethod", "string", "passphrase", "passphrase|touchid", 0},
    {"useTouchID", "*bool", "", "", 0},
    {"profiles", "map[string]*Profile", "", "", 0},
    {"profiles.*.vault", "string", "", "", 0},
    {"defaultProfile", "string", "", "", 0},
    {"envAllowlist", "[]string", "", "", kKeyUnkept},
    {"envWhitelist", "[]string", "", "", kKeyUnkept | kKeyDeprecated},
    {"scan_patterns", "[]CustomPattern", "", "", 0},
    {"scan_patterns.*.name", "string", "", "", 0},
    {"scan_patterns.*.pattern", "string", "", "", 0},
    {"scan_patterns.*.description", "string", "", "", 0},
    {"scan_patterns.*.severity", "string", "", "", 0},
    {"paymentPolicies", "map[string]PaymentPolicy", "", "", 0},
    {"paymentPolicies.*.instrument", "string", "", "", 0},
    {"paymentPolicies.*.allowed_merchants", "[]string", "", "", 0},
    {"paymentPolicies.*.max_amount", "PaymentMaxAmount", "", "", 0},
    {"paymentPolicies.*.max_amount.per_transaction", "string", "", "", 0},
    {"paymentPolicies.*.max_amount.per_day", "string", "", "", 0},
    {"paymentPolicies.*.currency", "string", "", "", 0},
};

}  // namespace key_rows

// All rows, parents before their children.
std::span<const ConfigKey> config_keys();

// The row of an exact row path ("agents.*.approvalMode") at compile time: code that names a key
// names its row, and a path no row has does not compile.
consteval const ConfigKey& config_key_row(std::string_view path) {
  for (const ConfigKey& key : key_rows::kConfigKeyRows) {
    if (key.path == path) return key;
  }
  throw "no configuration key row has this path";
}

// Whether the word is one of the row's choices, byte for byte.
bool accepts_choice(const ConfigKey& key, std::string_view word);

// The row of a dotted path as `config get` and `config set` take it (any segment may fill a
// "*"); null for a path no row describes.
const ConfigKey* find_config_key(std::string_view path);

// The row's choices as a message lists them: "none, deny, prompt".
std::string listed_choices(const ConfigKey& key);

}  // namespace quillbox::core
