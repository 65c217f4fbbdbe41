// The configuration-secret migration: one run against a vault directory looks at the journal
// ".config-secret-migration.json", config.yaml and the plaintext copy "config.yaml.pre-migration",
// decides what to do (start, resume, finish, clean up, refuse or defer) and does it with the
// steps of config_secret_steps.hpp. Plaintext values under secret-bearing keys end in "_config/"
// entries, replaced in config.yaml by "quillbox://<path>#credential".
//
// The command layer calls run_config_secret_journal before most commands (dropping the report;
// a failure stops the command with the error's exit status) and for `config migrate-secrets`
// (printing the report with render_config_secret_report). A locked vault is never an error: the
// run defers and leaves every file as it was. The run is not serialised against other processes;
// every run derives its decision afresh from what is on disk.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/config_secret_journal.hpp"
#include "crypto/age/identities.hpp"
#include "store/config_secrets/config_secret_steps.hpp"
#include "store/vault/unlocked_vault.hpp"
#include "store/vault/vault_store.hpp"

namespace quillbox::store {

// The vault source most callers need: on first use it asks `identity` for an identity that comes
// without a prompt (the unlock session, an allowed environment passphrase; nothing means locked)
// and opens the vault with full recovery (vault_open.hpp). Later asks get the same answer.
class PromptlessVaultSource final : public ConfigSecretVaultSource {
 public:
  using IdentityFn = std::function<std::optional<crypto::IdentityList>()>;
  // ops must outlive the source.
  PromptlessVaultSource(std::string vault_dir, IdentityFn identity, FileOps& ops = real_file_ops())
      : vault_dir_(std::move(vault_dir)), identity_fn_(std::move(identity)), ops_(ops) {}
  PromptlessVaultSource(const PromptlessVaultSource&) = delete;
  PromptlessVaultSource& operator=(const PromptlessVaultSource&) = delete;

  Result<UnlockedVault*, std::string> open_unlocked() override;

 private:
  std::string vault_dir_;
  IdentityFn identity_fn_;
  FileOps& ops_;
  bool asked_ = false;
  std::optional<std::string> error_;
  std::optional<crypto::IdentityList> identity_;
  std::optional<VaultStore> store_;
  std::optional<UnlockedVault> vault_;
};

// One run. Needs the vault (ctx.vault) only when there is something to move, resume or check.
MigrationResult<ConfigSecretReport> run_config_secret_journal(const ConfigSecretContext& ctx);

// The reason of a conflict decision: "config.yaml matches neither the journaled old nor the new
// document (keys: {})", "a completed migration no longer resolves from the journal", "a
// rolled-back migration left config.yaml different from the journaled document".
std::string describe_journal_conflict(core::SecretMigrationState state,
                                      const core::SecretsJournal* journal);

// The checks `config migrate-secrets` makes of a readable config.yaml before the run: a construct
// the classifier does not understand, or a text it cannot classify, is a conflict naming it.
MigrationResult<void> precheck_config_secrets(std::string_view config_text);

// The report as `config migrate-secrets` prints it: one compact JSON object and a line feed
// ({"deferred":...,"migrated":[...],"phase":...,"terminal_journal_removed":...,"untracked":[...]}),
// or the text lines "migrated: {}", "phase: {}", "deferred: {}", "terminal journal: removed after
// its evidence check", "untracked: {}".
std::string render_config_secret_report(const ConfigSecretReport& report, bool json);

}  // namespace quillbox::store
