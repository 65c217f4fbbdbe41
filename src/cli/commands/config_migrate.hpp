// The configuration-secret migration on the command line: the hidden `config migrate-secrets`,
// which runs it and prints the report, and the automatic run before a command, which shows only
// a failure. Both reach the vault without ever prompting: the unlock session, or an allowed
// environment passphrase; without either the run defers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "cli/frame/error_report.hpp"
#include "crypto/age/identities.hpp"
#include "store/config_secrets/config_secret_steps.hpp"

namespace quillbox::cli {

// The vault's identity from its unlock session, else from QUILLBOX_PASSPHRASE where the vault's
// "config.yaml" allows it; nothing otherwise. Never prompts.
std::optional<crypto::IdentityList> unlock_identity_promptless(const std::string& vault_dir);

// One run of the journal against the vault directory, with the git repository when it has one.
store::MigrationResult<store::ConfigSecretReport> run_config_secret_migration(
    const std::string& vault_dir);

// The body of `config migrate-secrets`: the checks of a readable config.yaml, the run, the
// report on standard output (JSON or text) unless quiet. Failures carry their exit status.
Result<void, CommandError> migrate_config_secrets(const std::string& vault_dir, bool json,
                                                  bool quiet);

// The run before a command: the vault of the options (nothing is done when none resolves); the
// report is dropped.
std::optional<store::ConfigMigrationError> auto_migrate_config_secrets(
    const std::optional<std::string>& vault, const std::optional<std::string>& profile);

}  // namespace quillbox::cli
