// The deny-list of vault paths that never travel as vault content: the plaintext configuration
// and its backups, agent token stores, the agent server's own secrets, runtime and lock files,
// journals, identity variants, conflict copies, quarantined imports, logs and the system's own
// state. Git staging, pushes and pulls, backups, restores and pairing all decide through this one
// classifier. Pure functions of the path text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillbox::sync {

enum class CredentialPathClass : std::uint8_t {
  kConfigFile = 0,
  kConfigPreMigration = 1,
  kConfigBackup = 2,
  kToken = 3,
  kRuntimeAccess = 4,
  kMigrationJournal = 5,
  kReencryptJournalFile = 6,
  kRotation = 7,
  kOauthPending = 8,
  kVaultState = 9,
  kIdentityVariant = 10,
  kConflictCopy = 11,
  kQuarantine = 12,
  kLock = 13,
  kGitDirectory = 14,
  kLog = 15,
  kServerSecret = 16,
};

// "config", "config-pre-migration", "config-backup", "token", ...
std::string_view credential_path_class_name(CredentialPathClass cls);

// The path with "\" read as "/", leading "./" pairs and then leading "/" removed, and its file
// name (the part after the last "/"; empty when the path ends in "/").
std::pair<std::string, std::string> split_vault_relative_path(std::string_view path);

// The class of the path itself (its segments and its file name).
std::optional<CredentialPathClass> classify_credential_path(std::string_view path);
// The class of the first prefix of the path (one segment, two, ...) that is classified, so a
// deny-listed name used as a directory counts for everything beneath it.
std::optional<CredentialPathClass> is_credential_path(std::string_view path);

bool has_conflict_marker(std::string_view file_name);
// Whether a commit may stage the path.
bool is_vault_sync_path(std::string_view path);
bool is_config_yaml_path(std::string_view path);
bool is_mcp_token_path(std::string_view path);
std::optional<std::string> quarantine_relative_path(std::string_view path);

}  // namespace quillbox::sync
