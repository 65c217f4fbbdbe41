// The steps of the configuration-secret migration (config_secret_migration.hpp strings them
// together): the migration's own files, moving each plaintext value of config.yaml into a
// "_config/" entry, rewriting config.yaml with references, verifying the result, untracking the
// migration files from the vault's git repository, completing and rolling back.
//
// Every step saves the journal (core/config_secret_journal.hpp) before and after the change it
// makes, so a crash between any two file operations leaves a state the next run recognises, and
// at every point each value is in config.yaml, in "config.yaml.pre-migration", or in its entry
// and referenced. Messages name keys, entry paths and files, never a value.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.hpp"
#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "core/config_secret_journal.hpp"
#include "core/config_secrets.hpp"
#include "store/entries/entry_write.hpp"
#include "store/store_error.hpp"

namespace quillbox::store {

class UnlockedVault;

enum class ConfigMigrationErrorKind : std::uint8_t {
  kConflict,             // "config_migration_conflict", exit status 9
  kSecretConflict,       // "config_secret_conflict", 9
  kRollbackUnavailable,  // "config_secret_rollback_unavailable", 9
  kInvalidConfig,        // "config_invalid", 6
  kFailure,              // "migration_failed", 1
};

struct ConfigMigrationError {
  ConfigMigrationErrorKind kind = ConfigMigrationErrorKind::kFailure;
  std::string message;

  std::string_view code() const;
  int exit_status() const;

  static ConfigMigrationError conflict(std::string message) {
    return {ConfigMigrationErrorKind::kConflict, std::move(message)};
  }
  // "config secret migration conflict (config_migration_conflict): {detail}".
  static ConfigMigrationError coded_conflict(std::string_view detail);
  static ConfigMigrationError invalid_config(std::string message) {
    return {ConfigMigrationErrorKind::kInvalidConfig, std::move(message)};
  }
  static ConfigMigrationError failure(std::string message) {
    return {ConfigMigrationErrorKind::kFailure, std::move(message)};
  }
};

template <class T>
using MigrationResult = Result<T, ConfigMigrationError>;

// The outcome of a run that did not fail.
struct ConfigSecretReport {
  std::vector<std::string> migrated;    // keys moved, in journal order, once verified or complete
  std::vector<std::string> untracked;   // repository paths untracked by the run
  std::optional<std::string> deferred;  // why the run stopped early without failing
  bool terminal_journal_removed = false;
  std::optional<core::SecretsJournalPhase> phase;  // the phase reached
  // The text of "config.yaml" when the run found nothing to do, for later readers of the run.
  std::optional<std::string> unchanged_config;
};

// How a run reaches the vault when it needs it: the command layer unlocks it without a prompt
// (the unlock session, an allowed environment passphrase) and opens it with full recovery.
class ConfigSecretVaultSource {
 public:
  virtual ~ConfigSecretVaultSource() = default;
  // The opened vault; nullptr when no identity comes without a prompt (the vault counts as
  // locked); the opening failure's text otherwise. Asked only when a run needs the vault, maybe
  // more than once per run: it should answer with the same vault again.
  virtual Result<UnlockedVault*, std::string> open_unlocked() = 0;
};

// The vault's git repository, as far as the migration uses it; the sync layer implements it.
class ConfigSecretRepository {
 public:
  virtual ~ConfigSecretRepository() = default;
  // The tracked paths ("git ls-files -z").
  virtual Result<std::vector<std::string>, std::string> tracked_paths() = 0;
  // The staged paths ("git diff --cached --name-only -z") that lie on the credential-path
  // deny-list.
  virtual Result<std::vector<std::string>, std::string> staged_credential_paths() = 0;
  // Removes the tracked credential-path files from the index and commits the removal; the paths
  // untracked.
  virtual Result<std::vector<std::string>, std::string> untrack_credential_paths() = 0;
};

// What one run works with.
struct ConfigSecretContext {
  std::string vault_dir;
  ConfigSecretVaultSource* vault = nullptr;
  // Used when the vault directory holds ".git"; without one, the migration files cannot be
  // untracked and the run stays at "verified".
  ConfigSecretRepository* repository = nullptr;
  const Environment* environment = &process_environment();
  FileOps* ops = &real_file_ops();
  WriteServices services;  // the clock and warning sink of entry writes and removals
  int pid = static_cast<int>(::getpid());  // names the staged copy of config.yaml

  std::string path(std::string_view name) const { return join_vault_path(vault_dir, name); }
};

// ---- the migration's files; each takes the full path and a display name ----

enum class TargetState : std::uint8_t { kAbsent, kPresent };

// A missing path (or one under a component that is not a directory) is absent, a regular file
// present; a link, directory or special file is a conflict and is never followed.
MigrationResult<TargetState> inspect_migration_target(const ConfigSecretContext& ctx,
                                                      const std::string& path,
                                                      std::string_view name);
// write_file_atomic; the error is its text, for the caller to wrap.
Result<void, std::string> write_migration_file(const ConfigSecretContext& ctx,
                                               const std::string& path, std::string_view bytes);
// Refuses a file with any group or other permission bit (a conflict naming the octal mode).
MigrationResult<void> require_private_mode(const ConfigSecretContext& ctx, const std::string& path,
                                           std::string_view name);
// A missing file is no error.
MigrationResult<void> remove_migration_file(const ConfigSecretContext& ctx,
                                            const std::string& path);

// ---- reads ----

// The field's text (compact JSON for a value that is not a string); nothing when the entry or
// the field does not exist.
Result<std::optional<SecretString>, StoreError> read_config_secret_entry_field(
    UnlockedVault& vault, std::string_view path, std::string_view field);

// The text at a key of config.yaml ("" for a scalar that is not a string); invalid-config
// errors when the text is not UTF-8, does not parse or lacks the key.
MigrationResult<std::string> config_value_at_key(std::string_view config_text,
                                                 std::string_view key);

// The file the journal names as its plaintext source; nothing when it does not exist.
MigrationResult<std::optional<std::string>> read_plaintext_source(const ConfigSecretContext& ctx,
                                                                  std::string_view name);

// The source's plaintext values, or why they do not cover the journal.
Result<std::vector<core::PlaintextConfigSecret>, std::string> check_plaintext_source(
    std::string_view source_text, const core::SecretsJournal& journal);

// Whether config.yaml loads and every journal key holds its reference to an entry field that
// exists. A failed entry read is an error.
MigrationResult<bool> config_resolves_through_journal(UnlockedVault& vault,
                                                      std::string_view config_text,
                                                      const core::SecretsJournal* journal);

// ---- the journal file ----

// The journal of the vault directory; nothing when there is none.
MigrationResult<std::optional<core::SecretsJournal>> load_secrets_journal(
    const ConfigSecretContext& ctx);
// Checks the rules, writes the file atomically and checks its mode.
MigrationResult<void> save_secrets_journal(const ConfigSecretContext& ctx,
                                           const core::SecretsJournal& journal);
// Replaces every record of the key by one at the end and saves.
MigrationResult<void> record_journal_entry(const ConfigSecretContext& ctx,
                                           core::SecretsJournal& journal, std::string_view key,
                                           std::string_view path, std::string_view field,
                                           bool created, bool preexisting);

// ---- steps ----

// After the run made the journal: save it, move the values, rewrite config.yaml (rolled back
// when the rewrite fails), verify, untrack and complete.
MigrationResult<void> run_new_config_secret_migration(
    const ConfigSecretContext& ctx, UnlockedVault& vault, std::string_view config_text,
    const std::vector<core::PlaintextConfigSecret>& values, core::SecretsJournal& journal,
    ConfigSecretReport& report);

// Writes each value not yet recorded as created into its entry, the intent saved first.
MigrationResult<void> create_config_secret_entries(
    const ConfigSecretContext& ctx, UnlockedVault& vault, core::SecretsJournal& journal,
    const std::vector<core::PlaintextConfigSecret>& values);

// Writes the plaintext copy, journals the new digest, then moves the rewritten text over
// config.yaml through a staged copy; phase config_rewritten.
MigrationResult<void> rewrite_config_with_references(
    const ConfigSecretContext& ctx, core::SecretsJournal& journal, std::string_view source_text,
    const std::vector<core::PlaintextConfigSecret>& values);

// Checks the rewritten config.yaml against the plaintext source and the entries; a failed check
// is rolled back. Phase verified.
MigrationResult<void> verify_config_rewrite(const ConfigSecretContext& ctx, UnlockedVault& vault,
                                            core::SecretsJournal& journal,
                                            ConfigSecretReport& report, bool backup_may_be_missing);

// Untracks the migration files from the repository, then completes when the repository and
// config.yaml allow it: the plaintext copy goes, phase complete.
MigrationResult<void> untrack_pre_migration_config(const ConfigSecretContext& ctx,
                                                   UnlockedVault& vault,
                                                   core::SecretsJournal& journal,
                                                   ConfigSecretReport& report);

// Restores config.yaml from the plaintext copy, removes the entries the migration made and the
// journal; always ends in an error: the failure that caused it, or why it could not be done.
ConfigMigrationError rollback_config_secret_migration(const ConfigSecretContext& ctx,
                                                      UnlockedVault& vault,
                                                      core::SecretsJournal& journal,
                                                      std::string_view reason);

}  // namespace quillbox::store
