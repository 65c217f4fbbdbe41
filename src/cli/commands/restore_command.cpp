#include <string>

#include "cli/commands/archive_commands.hpp"
#include "cli/frame/error_report.hpp"
#include "sync/archive/restore.hpp"

namespace quillbox::cli {
namespace {

CommandResult restore(const VaultSelection& selection, const tree::Restore& record, bool quiet) {
  std::string vault = TRY(resolve_vault_path(selection));
  sync::RestoreOptions options{.with_config = record.with_config,
                               .with_secrets = record.with_secrets};
  sync::RestoreOutcome outcome = TRY(sync::restore_backup_archive(vault, record.archive, options));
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
  return exit_code_from_archive_result(restore(selection, record, quiet));
}

}  // namespace quillbox::cli
