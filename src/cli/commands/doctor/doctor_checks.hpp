// The doctor's check functions by family, and the helpers the repairs share with them. Each
// check returns one result and never fails the command.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/doctor/doctor.hpp"
#include "cli/commands/doctor/doctor_vault.hpp"

namespace quillbox::cli::doctor {

using CheckArgs = const std::string&;
#define QUILLBOX_DOCTOR_CHECK(name) CheckResult name(CheckArgs vault_dir, const DoctorContext& ctx)

// Vault files and configuration (doctor_vault_checks.cpp).
QUILLBOX_DOCTOR_CHECK(doctor_check_vault_initialized);
QUILLBOX_DOCTOR_CHECK(doctor_check_vault_config_parses);
QUILLBOX_DOCTOR_CHECK(doctor_check_vault_config_validates);
QUILLBOX_DOCTOR_CHECK(doctor_check_vault_identity_encrypted);
QUILLBOX_DOCTOR_CHECK(doctor_check_vault_permissions);
QUILLBOX_DOCTOR_CHECK(doctor_check_config_secrets);
QUILLBOX_DOCTOR_CHECK(doctor_check_vault_size);
QUILLBOX_DOCTOR_CHECK(doctor_check_vault_stale_temp_files);
QUILLBOX_DOCTOR_CHECK(doctor_check_vault_search_index_persistence);
QUILLBOX_DOCTOR_CHECK(doctor_check_vault_layout_metadata);
QUILLBOX_DOCTOR_CHECK(doctor_check_vault_manifest_intact);

// Key derivation and recipients (doctor_crypto_checks.cpp).
QUILLBOX_DOCTOR_CHECK(doctor_check_recipients_count);
QUILLBOX_DOCTOR_CHECK(doctor_check_recipients_recovery);
QUILLBOX_DOCTOR_CHECK(doctor_check_crypto_scrypt_benchmark);
QUILLBOX_DOCTOR_CHECK(doctor_check_crypto_kdf_modern);
QUILLBOX_DOCTOR_CHECK(doctor_check_crypto_pq_readiness);

// Authentication, sessions, passwords, audit and update (doctor_auth_checks.cpp).
QUILLBOX_DOCTOR_CHECK(doctor_check_auth_method);
QUILLBOX_DOCTOR_CHECK(doctor_check_session_cache);
QUILLBOX_DOCTOR_CHECK(doctor_check_audit_log);
QUILLBOX_DOCTOR_CHECK(doctor_check_audit_keyring_orphans);
QUILLBOX_DOCTOR_CHECK(doctor_check_update_available);
QUILLBOX_DOCTOR_CHECK(doctor_check_auth_passphrase_rotation);
QUILLBOX_DOCTOR_CHECK(doctor_check_session_keyring);
QUILLBOX_DOCTOR_CHECK(doctor_check_session_idle_lock);
QUILLBOX_DOCTOR_CHECK(doctor_check_password_strength);
QUILLBOX_DOCTOR_CHECK(doctor_check_password_reuse);

// Git repository and synchronisation (doctor_git_checks.cpp).
QUILLBOX_DOCTOR_CHECK(doctor_check_git_repo);
QUILLBOX_DOCTOR_CHECK(doctor_check_git_remote);
QUILLBOX_DOCTOR_CHECK(doctor_check_git_gitignore_protects);
QUILLBOX_DOCTOR_CHECK(doctor_check_git_conflict_copies);
QUILLBOX_DOCTOR_CHECK(doctor_check_git_remote_userinfo);
QUILLBOX_DOCTOR_CHECK(doctor_check_git_tracked_config);
QUILLBOX_DOCTOR_CHECK(doctor_check_git_history_denylist);
QUILLBOX_DOCTOR_CHECK(doctor_check_git_lastsync_fresh);
QUILLBOX_DOCTOR_CHECK(doctor_check_vault_conflict_files);

// Security settings and hardening state (doctor_security_checks.cpp).
QUILLBOX_DOCTOR_CHECK(doctor_check_security_env_passphrase);
QUILLBOX_DOCTOR_CHECK(doctor_check_security_value_approval);
QUILLBOX_DOCTOR_CHECK(doctor_check_security_value_gate);
QUILLBOX_DOCTOR_CHECK(doctor_check_security_approval);
QUILLBOX_DOCTOR_CHECK(doctor_check_security_agent_legacy_presence);
QUILLBOX_DOCTOR_CHECK(doctor_check_hardening_state);

// MCP tokens, server, agents and the user service (doctor_mcp_checks.cpp).
QUILLBOX_DOCTOR_CHECK(doctor_check_mcp_tokens);
QUILLBOX_DOCTOR_CHECK(doctor_check_daemon_status);
QUILLBOX_DOCTOR_CHECK(doctor_check_mcp_server_reachable);
QUILLBOX_DOCTOR_CHECK(doctor_check_mcp_dynamic_engines);
QUILLBOX_DOCTOR_CHECK(doctor_check_mcp_agents);
QUILLBOX_DOCTOR_CHECK(doctor_check_mcp_approval_tls);

// Outside tools (doctor_tool_checks.cpp).
QUILLBOX_DOCTOR_CHECK(doctor_check_tooling_autotype_backend);
QUILLBOX_DOCTOR_CHECK(doctor_check_tooling_clipboard_backend);
QUILLBOX_DOCTOR_CHECK(doctor_check_tooling_secureui);
QUILLBOX_DOCTOR_CHECK(doctor_check_tooling_precommit);

#undef QUILLBOX_DOCTOR_CHECK

// The vault directory's own regular files whose names hold ".tmp-" and whose modification time
// lies more than 86400 s before `now`, sorted by path.
Result<std::vector<std::string>, IoError> find_stale_temp_files(const std::string& vault_dir,
                                                                WallTime now);

// The repairs the frame runs under --fix.
FixAction fix_config_validation(std::string config_path);
FixAction fix_vault_permissions(std::string vault_dir);
FixAction fix_stale_temp_files(std::string vault_dir, const SessionClock* clock);
FixAction fix_git_init(std::string vault_dir);
FixAction fix_gitignore_entries(std::string gitignore_path);
FixAction fix_conflict_files(std::string vault_dir);

// A git-sync conflict copy and whether it equals the file it shadows.
struct ConflictCopy {
  std::string path;
  std::string relative_path;
  bool identical = false;
};
Result<std::vector<ConflictCopy>, IoError> find_conflict_copies(const std::string& vault_dir);

// What to do about an interrupted change the entry checks found waiting.
inline constexpr std::string_view kSettleHint =
    "run any vault command (such as `quillbox list`) to settle it, then re-run `quillbox doctor`";

// The services' vault, opened for the vault directory on first use.
DoctorVault& doctor_vault(const std::string& vault_dir, const DoctorContext& ctx);

// "a, b, c" for at most five names, then " and N more".
std::string name_list(const std::vector<std::string>& names);

// True when a directory of PATH holds a regular file of that name with an execute bit.
bool find_on_path(const Environment& env, std::string_view name);

// A CI, GitHub Actions or headless run, or QUILLBOX_TEST_KEYRING=memory.
bool keyring_test_environment(const Environment& env);

// An X.509 time ("YYMMDDHHMMSSZ" or "YYYYMMDDHHMMSSZ") as Unix seconds, or the error text.
Result<std::int64_t, std::string> parse_asn1_time(std::string_view text);

}  // namespace quillbox::cli::doctor
