#include "core/config_typed.hpp"

namespace quillbox::core {
namespace {

using yaml::GoField;
using yaml::GoRecordType;

constexpr GoField kAgentProfileFields[] = {
    {"tier", "*string"},
    {"approvalMode", "*string"},
    {"allowedPaths", "[]string"},
    {"redactFields", "[]string"},
    {"perToolRedactFields", "map[string][]string"},
    {"canWrite", "*bool"},
    {"canRunCommands", "*bool"},
    {"canManageConfig", "*bool"},
    {"canUseClipboard", "*bool"},
    {"canUseAutotype", "*bool"},
    {"canReadValues", "*bool"},
    {"exposeValueTools", "*bool"},
    {"autoUnseal", "*bool"},
    {"requireApproval", "*bool"},
    {"approvalTimeout", "*time.Duration"},
    {"allowed_tools", "[]string"},
    {"max_reads_per_hour", "*int"},
    {"max_reads_per_day", "*int"},
    {"max_secrets_in_session", "*int"},
    {"dynamicProviders", "map[string][]string"},
    {"allowedEnvVars", "[]string"},
    {"allowedExecutables", "[]string"},
    {"promptInjectionMode", "*string"},
    {"pre_call_hooks", "[]string"},
    {"post_call_hooks", "[]string"},
    {"skillPath", "*string"},
    {"skillVersion", "*string"},
    {"exposePaymentValues", "*bool"},
    {"paymentPolicy", "*string"},
};

constexpr GoField kAuditConfigFields[] = {
    {"maxSizeMb", "int64"},
    {"maxBackups", "int"},
    {"maxAgeDays", "int"},
};

constexpr GoField kClipboardConfigFields[] = {
    {"auto_clear_duration", "int"},
    {"copyByDefault", "bool"},
    {"printByDefault", "bool"},
};

constexpr GoField kConfigFields[] = {
    {"agents", "map[string]AgentProfile"},
    {"vault", "*VaultConfig"},
    {"git", "*GitConfig"},
    {"mcp", "*MCPConfig"},
    {"update", "*UpdateConfig"},
    {"clipboard", "*ClipboardConfig"},
    {"audit", "*AuditConfig"},
    {"logging", "*LoggingConfig"},
    {"security", "*SecurityConfig"},
    {"vaultDir", "string"},
    {"defaultAgent", "string"},
    {"sessionTimeout", "time.Duration"},
    {"sessionMaxLifetime", "time.Duration"},
    {"authMethod", "string"},
    {"useTouchID", "*bool"},
    {"profiles", "map[string]*Profile"},
    {"defaultProfile", "string"},
    {"envAllowlist", "[]string"},
    {"envWhitelist", "[]string"},
    {"scan_patterns", "[]CustomPattern"},
    {"paymentPolicies", "map[string]PaymentPolicy"},
};

constexpr GoField kCustomPatternFields[] = {
    {"name", "string"},
    {"pattern", "string"},
    {"description", "string"},
    {"severity", "string"},
};

constexpr GoField kGitConfigFields[] = {
    {"commit_template", "string"}, {"author", "string"},  {"email", "string"},
    {"auto_push", "bool"},         {"auto_pull", "bool"}, {"auto_pull_interval", "time.Duration"},
};

constexpr GoField kLoggingConfigFields[] = {{"level", "string"}, {"format", "string"}};

constexpr GoField kMCPConfigFields[] = {
    {"port", "int"},
    {"bind", "string"},
    {"httpTokenFile", "string"},
    {"otlp_endpoint", "string"},
    {"stdio", "bool"},
    {"approval_required", "bool"},
    {"read_header_timeout", "time.Duration"},
    {"read_timeout", "time.Duration"},
    {"write_timeout", "time.Duration"},
    {"shutdown_timeout", "time.Duration"},
    {"approval_timeout", "time.Duration"},
    {"rate_limit", "int"},
    {"trusted_proxy_ips", "[]string"},
    {"metrics_auth_required", "bool"},
    {"tls_cert_file", "string"},
    {"tls_key_file", "string"},
    {"tls_client_ca_file", "string"},
    {"approval_tls_cert_file", "string"},
    {"approval_tls_key_file", "string"},
    {"mtls_enabled", "bool"},
    {"allow_insecure_bind", "bool"},
    {"oauth", "*OAuthConfig"},
    {"perplexity", "*PerplexityConfig"},
};

constexpr GoField kOAuthConfigFields[] = {
    {"access_token_ttl", "time.Duration"},
    {"refresh_token_ttl", "time.Duration"},
};

constexpr GoField kPaymentMaxAmountFields[] = {
    {"per_transaction", "string"},
    {"per_day", "string"},
};

constexpr GoField kPaymentPolicyFields[] = {
    {"instrument", "string"},
    {"allowed_merchants", "[]string"},
    {"max_amount", "PaymentMaxAmount"},
    {"currency", "string"},
};

constexpr GoField kPerplexityConfigFields[] = {
    {"api_key", "string"},
    {"base_url", "string"},
    {"rate_limit_per_min", "int"},
    {"allow_private", "bool"},
};

constexpr GoField kProfileFields[] = {{"vault", "string"}};

constexpr GoField kSecurityConfigFields[] = {
    {"disable_env_passphrase", "bool"},
    {"allow_env_passphrase", "bool"},
};

constexpr GoField kSyncConfigFields[] = {{"method", "string"}};

constexpr GoField kUpdateConfigFields[] = {{"cache_ttl", "time.Duration"}};

constexpr GoField kVaultConfigFields[] = {
    {"path", "string"},
    {"default_recipients", "[]string"},
    {"confirm_remove", "bool"},
    {"authMethod", "string"},
    {"useTouchID", "bool"},
    {"legacy_mode", "*bool"},
    {"search_index", "bool"},
    {"search_workers", "int"},
    {"search_index_cache", "bool"},
    {"config_cache_entries", "int"},
    {"pseudonymize_paths", "bool"},
    {"scrypt_work_factor", "int"},
    {"auto_migrate_kdf", "bool"},
    {"auto_heal_zero_key", "bool"},
    {"last_rotated", "time.Time"},
    {"format_version", "int"},
    {"argon2id_time", "int"},
    {"argon2id_memory", "int"},
    {"argon2id_threads", "int"},
    {"listing_cache_ttl", "time.Duration"},
    {"manifest_generation", "int"},
    {"sync", "*SyncConfig"},
};

constexpr GoRecordType kConfigRecords[] = {
    {"AgentProfile", kAgentProfileFields},
    {"AuditConfig", kAuditConfigFields},
    {"ClipboardConfig", kClipboardConfigFields},
    {"Config", kConfigFields},
    {"CustomPattern", kCustomPatternFields},
    {"GitConfig", kGitConfigFields},
    {"LoggingConfig", kLoggingConfigFields},
    {"MCPConfig", kMCPConfigFields},
    {"OAuthConfig", kOAuthConfigFields},
    {"PaymentMaxAmount", kPaymentMaxAmountFields},
    {"PaymentPolicy", kPaymentPolicyFields},
    {"PerplexityConfig", kPerplexityConfigFields},
    {"Profile", kProfileFields},
    {"SecurityConfig", kSecurityConfigFields},
    {"SyncConfig", kSyncConfigFields},
    {"UpdateConfig", kUpdateConfigFields},
    {"VaultConfig", kVaultConfigFields},
};

constexpr yaml::GoTypeRegistry kConfigTypes{"config", kConfigRecords};

}  // namespace

const yaml::GoTypeRegistry& config_go_types() { return kConfigTypes; }

std::optional<std::string> unmarshal_config_yaml(std::string_view text) {
  return yaml::unmarshal_go_yaml(text, kConfigTypes, "Config");
}

}  // namespace quillbox::core
