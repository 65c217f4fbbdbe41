#include <limits>
#include <string>

#include "base/files.hpp"
#include "cli/commands/archive_commands.hpp"
#include "cli/commands/session.hpp"
#include "cli/frame/error_report.hpp"
#include "store/vault/vault_files.hpp"
#include "sync/archive/restore.hpp"

namespace quillbox::cli {
namespace {

// The archive's identity, opened with the vault's session passphrase, the environment
// passphrase or the prompt, to read the archive's manifest.
Result<crypto::IdentityList, std::string> unlock_archive_identity(const std::string& root,
                                                                  const std::string& vault) {
  constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();
  auto config = read_file_bounded(root + "/config.yaml", store::kStoreFileLimit);
  std::string config_text = config && *config ? **config : std::string("{}");
  auto identity_file = read_file_bounded(root + "/identity.age", kNoLimit);
  if (!identity_file) return unexpected("read identity: " + identity_file.error().text());
  if (!*identity_file) return unexpected(std::string("read identity: no such file"));
  CommandKeyring keyring = open_command_keyring();
  // The failure is told inside the restore's own error, whatever its kind.
  auto obtained = obtain_session_passphrase(config_text, false, std::nullopt, vault, keyring, true);
  if (!obtained) return unexpected(std::move(obtained.error().message));
  crypto::Passphrase passphrase(as_bytes(obtained->passphrase.view()));
  return sync::unlock_vault_identity(root, as_bytes(**identity_file), passphrase);
}

CommandError restore_error(sync::RestoreError error) {
  if (error.not_initialized) return CommandError::not_initialized(std::move(error.message));
  return CommandError(std::move(error.message));
}

CommandResult restore(const VaultSelection& selection, const tree::Restore& record, bool quiet) {
  std::string vault = TRY(resolve_vault_path(selection));
  sync::RestoreOptions options{.with_config = record.with_config,
                               .with_secrets = record.with_secrets,
                               .unlock_identity = [&vault](const std::string& root) {
                                 return unlock_archive_identity(root, vault);
                               }};
  sync::RestoreOutcome outcome =
      TRY_MAP(sync::restore_backup_archive(vault, record.archive, options), restore_error);
  std::string warnings;
  for (const std::string& line : outcome.warnings) warnings += line + "\n";
  if (!warnings.empty()) (void)write_stderr(warnings);
  TRY(require_initialized_vault(vault));
  if (!quiet && !write_stdout("Vault restored to: " + vault + "\n")) {
    return unexpected(std::string("write standard output failed"));
  }
  return {};
}

}  // namespace

std::uint8_t run_restore_command(const VaultSelection& selection, const tree::Restore& record,
                                 bool quiet) {
  return exit_code_from_result(restore(selection, record, quiet));
}

}  // namespace quillbox::cli
