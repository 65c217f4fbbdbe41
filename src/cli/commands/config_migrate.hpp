// The configuration-secret migration on the command line: the hidden `config migrate-secrets`,
// which runs it and prints the report, and the automatic run before a command, which shows only
// a failure. Both reach the vault without ever prompting: the unlock session, or an allowed
// environment passphrase; without either the run defers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "cli/commands/session.hpp"
#include "cli/frame/error_report.hpp"
#include "store/config_secrets/config_secret_steps.hpp"
#include "store/vault/unlocked_vault.hpp"

namespace quillbox::cli {

// The vault as the migration and a configuration read reach it: through the one vault open,
// never prompting (the unlock sessions, else QUILLBOX_PASSPHRASE where the vault's "config.yaml"
// allows it), on first use. A vault that does not unlock that way, whose configuration does not
// load or that this build cannot serve counts as locked; a store that does not open is the
// failure. Later asks get the same answer.
class PromptlessCommandVault final : public store::ConfigSecretVaultSource {
 public:
  explicit PromptlessCommandVault(std::string vault_dir);
  ~PromptlessCommandVault() override;
  PromptlessCommandVault(const PromptlessCommandVault&) = delete;
  PromptlessCommandVault& operator=(const PromptlessCommandVault&) = delete;

  Result<store::UnlockedVault*, std::string> open_unlocked() override;
  // The vault it opened, for the command that follows; nothing when it opened none.
  std::optional<CommandVault> release();

 private:
  std::string vault_dir_;
  bool asked_ = false;
  std::optional<std::string> error_;
  std::optional<CommandVault> opened_;
  std::optional<store::UnlockedVault> vault_;
};

// One run of the journal against the vault directory, with the git repository when it has one,
// reaching the vault through `source`.
store::MigrationResult<store::ConfigSecretReport> run_config_secret_migration(
    const std::string& vault_dir, PromptlessCommandVault& source);

// The body of `config migrate-secrets`: the checks of a readable config.yaml, the run, the
// report on standard output (JSON or text) unless quiet. Failures carry their exit status.
Result<void, CommandError> migrate_config_secrets(const std::string& vault_dir, bool json,
                                                  bool quiet);

// The run before a command: the vault of the options (nothing is done when none resolves); the
// report is dropped.
std::optional<store::ConfigMigrationError> auto_migrate_config_secrets(
    const std::optional<std::string>& vault, const std::optional<std::string>& profile);

}  // namespace quillbox::cli
