#include "cli/commands/sync_commands.hpp"

#include <memory>
#include <utility>

#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "cli/commands/session.hpp"
#include "store/manifest/manifest.hpp"
#include "sync/git/git_repo.hpp"
#include "sync/git/remote_setup.hpp"
#include "sync/git/sync_flow.hpp"

namespace quillbox::cli {
namespace {

// Standard output first, then standard error, each in one write; then the error, if any.
CommandResult print_command_text(sync::CommandText text) {
  if (!text.out.empty() && !write_stdout(text.out)) {
    return unexpected(std::string("write standard output failed"));
  }
  if (!text.err.empty() && !write_stderr(text.err)) {
    return unexpected(std::string("write standard error failed"));
  }
  if (text.error) return unexpected(std::move(*text.error));
  return {};
}

// A merge that stops on the manifest needs it rebuilt from the merged entries: the vault is
// opened (unlocked) for that only then, before the pull takes the vault lock.
sync::PrepareManifestRebuild manifest_rebuild(const VaultSelection& selection) {
  return [selection]() -> Result<sync::ManifestRebuild, std::string> {
    auto opened = open_command_vault(selection);
    if (!opened) return unexpected(opened.error().message);
    auto vault = std::make_shared<CommandVault>(std::move(*opened));
    return sync::ManifestRebuild([vault]() -> Result<void, std::string> {
      store::SharedReadBudget budget;
      auto rebuilt = store::rebuild_manifest(vault->store, vault->identities, budget,
                                             vault->store.config().pseudonymize_paths);
      if (!rebuilt) return unexpected(rebuilt.error().display());
      return {};
    });
  };
}

Result<std::string, CommandError> initialized_vault(const VaultSelection& selection) {
  std::string vault = TRY(resolve_vault_path(selection));
  TRY(require_initialized_vault(vault));
  return vault;
}

CommandResult git_command(const VaultSelection& selection, std::string_view action,
                          const std::optional<std::string>& path, bool quiet) {
  std::string vault = TRY(initialized_vault(selection));
  // The log is read only from a vault this user can open, as every other read is.
  if (action == "log") (void)TRY(open_command_vault(selection));
  std::optional<std::string_view> filter;
  if (path) filter = *path;
  return print_command_text(sync::run_git_action(vault, action, filter, quiet,
                                                 sync::system_git_runner(),
                                                 manifest_rebuild(selection)));
}

CommandResult remote_info(const VaultSelection& selection, std::string_view format, bool quiet) {
  std::string vault = TRY(initialized_vault(selection));
  std::string home = TRY(command_home_directory());
  return print_command_text(
      sync::run_remote_status(vault, format, quiet, home, sync::system_git_runner()));
}

}  // namespace

Result<std::string, std::string> command_home_directory(const Environment& env) {
  std::optional<std::string> home = env.get("HOME");
  if (!home || home->empty() || !is_valid_utf8(*home)) {
    return unexpected(std::string("cannot determine home directory"));
  }
  return std::move(*home);
}

CommandResult run_sync_command(const VaultSelection& selection, bool quiet,
                               const tree::Sync& record) {
  std::string vault = TRY(initialized_vault(selection));
  auto repo = sync::open_git_repo(vault, sync::system_git_runner());
  if (!repo) return unexpected(repo.error().display());
  if (record.command) return print_command_text(sync::run_sync_migrate_config(*repo, quiet));
  sync::SyncOptions options{.push = record.push,
                            .force = record.force,
                            .quiet = quiet,
                            .prepare = manifest_rebuild(selection)};
  return print_command_text(sync::run_vault_sync(*repo, options));
}

std::uint8_t run_git_command(const VaultSelection& selection, std::string_view action,
                             const std::optional<std::string>& path, bool quiet) {
  return exit_code_from_result(git_command(selection, action, path, quiet));
}

CommandResult run_remote_init(const VaultSelection& selection, bool quiet,
                              const tree::Remote::Init& record) {
  std::string vault = TRY(resolve_vault_path(selection));
  std::string home = TRY(command_home_directory());
  std::string target(trim_unicode_space(record.target));
  if (target.empty()) return unexpected(std::string("ssh-target must not be empty"));
  TRY(require_initialized_vault(vault));
  sync::RemoteInitRequest request{.target = std::move(target),
                                  .name = record.name,
                                  .path = record.path,
                                  .push = record.push,
                                  .quiet = quiet};
  return print_command_text(sync::run_remote_init(vault, request, home, sync::system_git_runner()));
}

std::uint8_t run_remote_info(const VaultSelection& selection, std::string_view format, bool quiet) {
  return exit_code_from_result(remote_info(selection, format, quiet));
}

}  // namespace quillbox::cli
