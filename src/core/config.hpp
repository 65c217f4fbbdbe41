// The configuration model: every setting of a vault's "config.yaml" with its defaults. A section
// the file does not write (or writes as null) is absent; a section it writes has every key it
// leaves out at the section's default, which the member initialisers below give.
//
// Reading is config_read.hpp; the writer renders a Config back to text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "core/agent_profile.hpp"
#include "core/config_duration.hpp"
#include "core/config_error.hpp"
#include "core/payment_policy.hpp"

namespace quillbox::core {

enum class AuthMethod : std::uint8_t { kPassphrase, kTouchId };
enum class ValueApprovalMode : std::uint8_t { kRequired, kOff };
enum class ApprovalFallback : std::uint8_t { kDevicePassword, kNone, kPassphraseTty };

// The words the file holds: "passphrase", "touchid"; "required", "off"; "device_password",
// "none", "passphrase_tty".
std::string_view auth_method_name(AuthMethod method);
std::string_view value_approval_mode_name(ValueApprovalMode mode);
std::string_view approval_fallback_name(ApprovalFallback fallback);

// Each parser trims Unicode white space and compares in ASCII lower case. The empty text gives
// passphrase; "touchid", "touch-id", "touch_id", "biometric", "biometrics" give touchid; any other
// text fails with Validation "invalid authMethod \"{text as given}\" (valid: passphrase, touchid)".
Result<AuthMethod, ConfigError> parse_auth_method(std::string_view text);
// Nothing for the empty text and every word it does not know.
std::optional<ValueApprovalMode> parse_value_approval_mode(std::string_view text);
std::optional<ApprovalFallback> parse_approval_fallback(std::string_view text);

struct Profile {
  std::string vault;  // may begin with "~"

  friend bool operator==(const Profile&, const Profile&) = default;
};

struct SyncConfig {
  std::string method;

  friend bool operator==(const SyncConfig&, const SyncConfig&) = default;
};

struct VaultConfig {
  std::string path;
  std::vector<std::string> default_recipients;
  bool confirm_remove = false;
  AuthMethod auth_method = AuthMethod::kPassphrase;
  // A non-empty "authMethod" that names no method, kept as written so that saving keeps it.
  std::optional<std::string> auth_method_unrecognised;
  bool use_touch_id = false;
  std::optional<bool> legacy_mode;
  bool search_index = true;
  std::int64_t search_workers = 0;
  bool search_index_cache = false;
  std::int64_t config_cache_entries = 0;
  bool pseudonymize_paths = false;
  std::int64_t scrypt_work_factor = 18;
  bool auto_migrate_kdf = false;
  bool auto_heal_zero_key = true;
  std::optional<std::string> last_rotated;  // RFC 3339 as written
  std::int64_t format_version = 1;
  std::int64_t argon2id_time = 0;
  std::int64_t argon2id_memory = 0;  // KiB
  std::int64_t argon2id_threads = 0;
  std::int64_t manifest_generation = 0;
  ConfigDuration listing_cache_ttl;
  std::optional<SyncConfig> sync;
  // The unlock method this section asks for through "authMethod" or "useTouchID"; unset when
  // neither says (the reader then keeps the top level's).
  std::optional<AuthMethod> unlock_method;

  friend bool operator==(const VaultConfig&, const VaultConfig&) = default;
};

struct GitConfig {
  std::string commit_template = "Update from Orvanel Vault";
  std::string author;
  std::string email;
  bool auto_push = true;
  bool auto_pull = true;
  ConfigDuration auto_pull_interval = ConfigDuration::from_seconds(10);

  friend bool operator==(const GitConfig&, const GitConfig&) = default;
};

struct OAuthConfig {
  // A zero value of either means its default.
  ConfigDuration access_token_ttl = ConfigDuration::from_seconds(86400);
  ConfigDuration refresh_token_ttl = ConfigDuration::from_seconds(2592000);

  friend bool operator==(const OAuthConfig&, const OAuthConfig&) = default;
};

struct PerplexityConfig {
  std::string api_key;  // secret-bearing
  std::string base_url;
  std::int64_t rate_limit_per_min = 0;
  bool allow_private = false;

  friend bool operator==(const PerplexityConfig&, const PerplexityConfig&) = default;
};

struct MCPConfig {
  std::int64_t port = 8080;
  std::string bind = "127.0.0.1";  // never empty after reading
  std::string http_token_file = "auto";
  std::string otlp_endpoint;
  bool stdio = false;
  bool approval_required = false;  // deprecated
  ConfigDuration read_header_timeout = ConfigDuration::from_seconds(5);
  ConfigDuration read_timeout = ConfigDuration::from_seconds(10);
  ConfigDuration write_timeout = ConfigDuration::from_seconds(10);
  ConfigDuration shutdown_timeout = ConfigDuration::from_seconds(5);
  ConfigDuration approval_timeout = ConfigDuration::from_seconds(30);
  std::int64_t rate_limit = 60;
  std::vector<std::string> trusted_proxy_ips;
  bool metrics_auth_required = true;
  std::string tls_cert_file;
  std::string tls_key_file;
  std::string tls_client_ca_file;
  std::string approval_tls_cert_file;
  std::string approval_tls_key_file;
  bool mtls_enabled = false;
  bool allow_insecure_bind = false;
  std::optional<OAuthConfig> oauth;
  std::optional<PerplexityConfig> perplexity;

  friend bool operator==(const MCPConfig&, const MCPConfig&) = default;
};

struct UpdateConfig {
  ConfigDuration cache_ttl = ConfigDuration::from_seconds(86400);

  friend bool operator==(const UpdateConfig&, const UpdateConfig&) = default;
};

struct ClipboardConfig {
  std::int64_t auto_clear_duration = 30;  // seconds, written as a plain integer
  bool copy_by_default = true;
  std::optional<bool> print_by_default;  // deprecated older name of copyByDefault

  friend bool operator==(const ClipboardConfig&, const ClipboardConfig&) = default;
};

inline constexpr std::int64_t kBytesPerMiB = 1048576;

struct AuditConfig {
  std::int64_t max_size_bytes = 100 * kBytesPerMiB;  // "maxSizeMb" times 1048576
  std::int64_t max_backups = 5;
  std::int64_t max_age_days = 30;

  friend bool operator==(const AuditConfig&, const AuditConfig&) = default;
};

struct LoggingConfig {
  std::string level = "warn";
  std::string format = "text";

  friend bool operator==(const LoggingConfig&, const LoggingConfig&) = default;
};

// The seal over the two approval settings.
struct GateSeal {
  std::uint64_t counter = 0;
  std::optional<std::string> mac;  // exactly 64 hexadecimal digits when present

  friend bool operator==(const GateSeal&, const GateSeal&) = default;
};

struct SecurityConfig {
  bool disable_env_passphrase = false;
  bool allow_env_passphrase = false;
  std::optional<ValueApprovalMode> value_approval;
  std::optional<ApprovalFallback> approval_fallback;
  std::optional<GateSeal> gate;

  friend bool operator==(const SecurityConfig&, const SecurityConfig&) = default;
};

struct CustomPattern {
  std::string name;
  std::string pattern;
  std::string description;
  std::string severity;

  friend bool operator==(const CustomPattern&, const CustomPattern&) = default;
};

inline constexpr ConfigDuration kDefaultSessionTimeout = ConfigDuration::from_seconds(900);
inline constexpr ConfigDuration kDefaultSessionMaxLifetime = ConfigDuration::from_seconds(28800);
inline constexpr std::string_view kDefaultAgentName = "default";

struct Config {
  std::string vault_dir;
  std::string default_agent = std::string(kDefaultAgentName);
  ConfigDuration session_timeout = kDefaultSessionTimeout;
  ConfigDuration session_max_lifetime = kDefaultSessionMaxLifetime;
  AuthMethod auth_method = AuthMethod::kPassphrase;
  // Older form of the unlock method; after any reading present and true exactly for touchid.
  std::optional<bool> use_touch_id;
  std::optional<std::map<std::string, Profile>> profiles;
  std::string default_profile;
  AgentProfiles agents;
  std::optional<VaultConfig> vault;
  std::optional<GitConfig> git;
  std::optional<MCPConfig> mcp;
  std::optional<UpdateConfig> update;
  std::optional<ClipboardConfig> clipboard;
  std::optional<AuditConfig> audit;
  std::optional<LoggingConfig> logging;
  std::optional<SecurityConfig> security;
  std::vector<CustomPattern> scan_patterns;
  PaymentPolicies payment_policies;

  friend bool operator==(const Config&, const Config&) = default;
};

// The defaults: "vaultDir" is the default vault directory of paths_from_environment(), and the
// six built-in agent profiles are built afresh.
Config default_config();
// The same with a vault directory of the caller's.
Config default_config(std::string vault_dir);

// Sets the unlock method from a text (the `auth set` command): the top level's "authMethod" and
// "useTouchID", and the vault section's likewise when there is one (dropping its unrecognised
// text). On failure nothing changes.
Result<void, ConfigError> set_config_auth_method(Config& config, std::string_view text);

// Exact, case-sensitive match.
const AgentProfile* find_agent_config(const Config& config, std::string_view name);

}  // namespace quillbox::core
