#include "cli/commands/config_migrate.hpp"

#include <cerrno>
#include <string>
#include <utility>

#include "base/utf8.hpp"
#include "cli/commands/config_files.hpp"
#include "cli/commands/session.hpp"
#include "cli/frame/input.hpp"
#include "cli/frame/vault_paths.hpp"
#include "core/config_read.hpp"
#include "store/config_secrets/config_secret_migration.hpp"
#include "sync/git/config_secret_repo.hpp"
#include "sync/git/git_runner.hpp"

namespace quillbox::cli {
namespace {

std::string vault_file(std::string_view vault, std::string_view name) {
  std::string out(vault);
  if (!out.empty() && out.back() != '/') out += '/';
  return out + std::string(name);
}

// The command layer's part of a promptless open: only an allowed QUILLBOX_PASSPHRASE, for which
// no session is written; a configuration that does not load is not repaired.
class PromptlessPrompts final : public sync::VaultOpenPrompts {
 public:
  Result<sync::ObtainedPassphrase, sync::OpenError> obtain_passphrase(
      const sync::PassphraseRequest& request) override {
    SecretString passphrase = TRY(obtain_vault_passphrase(request.raw_config,
                                                          /*interactive=*/false,
                                                          /*sessions_shared=*/true));
    return sync::ObtainedPassphrase{std::move(passphrase), true};
  }
  Result<void, std::string> repair_unloadable_config(std::string_view,
                                                     std::string_view error) override {
    return unexpected(std::string(error));
  }
  sync::ConfigFix fix_config_fields(std::string_view, const core::Config&,
                                    std::string_view problems) override {
    return {sync::ConfigFix::Outcome::kFailed, std::string(problems)};
  }
};

}  // namespace

PromptlessCommandVault::PromptlessCommandVault(std::string vault_dir)
    : vault_dir_(std::move(vault_dir)) {}

PromptlessCommandVault::~PromptlessCommandVault() { vault_.reset(); }

Result<store::UnlockedVault*, std::string> PromptlessCommandVault::open_unlocked() {
  if (!asked_) {
    asked_ = true;
    CommandKeyring keyring = open_command_keyring();
    PromptlessPrompts prompts;
    sync::VaultOpenServices services{keyring.sessions.get(), &prompts};
    // Only the store's own failure fails the run; everything before it means locked.
    std::optional<std::string> store_error;
    auto opener = [&store_error](std::string_view vault,
                                 const sync::UnlockedIdentitySet& identities,
                                 std::string_view config_text) {
      auto store = sync::open_store_migrating_legacy(vault, identities, config_text);
      if (!store) store_error = store.error();
      return store;
    };
    auto opened = sync::open_vault(vault_dir_, services, /*interactive=*/false, opener);
    if (opened) {
      opened_.emplace(CommandVault{std::move(*opened), std::move(keyring)});
      vault_.emplace(opened_->store, opened_->identities);
    } else if (store_error) {
      error_ = std::move(store_error);
    }
  }
  if (error_) return unexpected(*error_);
  return vault_ ? &*vault_ : static_cast<store::UnlockedVault*>(nullptr);
}

std::optional<CommandVault> PromptlessCommandVault::release() {
  vault_.reset();
  std::optional<CommandVault> out = std::move(opened_);
  opened_.reset();
  return out;
}

store::MigrationResult<store::ConfigSecretReport> run_config_secret_migration(
    const std::string& vault_dir, PromptlessCommandVault& source) {
  std::optional<sync::GitConfigSecretRepository> repository =
      sync::open_config_secret_repository(vault_dir, sync::system_git_runner());
  store::ConfigSecretContext ctx;
  ctx.vault_dir = vault_dir;
  ctx.vault = &source;
  ctx.repository = repository ? &*repository : nullptr;
  return store::run_config_secret_journal(ctx);
}

Result<void, CommandError> migrate_config_secrets(const std::string& vault_dir, bool json,
                                                  bool quiet) {
  auto failed = [](const store::ConfigMigrationError& error) {
    return CommandError::general(error.message, static_cast<std::uint8_t>(error.exit_status()));
  };
  if (auto text = read_config_bytes(vault_file(vault_dir, "config.yaml"))) {
    if (auto checked = store::precheck_config_secrets(*text); !checked) {
      return unexpected(failed(checked.error()));
    }
  }
  PromptlessCommandVault source(vault_dir);
  auto report = run_config_secret_migration(vault_dir, source);
  if (!report) return unexpected(failed(report.error()));
  if (quiet) return {};
  if (!write_stdout(store::render_config_secret_report(*report, json))) {
    return unexpected(CommandError::general("cannot write the report: " +
                                            os_error_text(IoError::from_errno(errno))));
  }
  return {};
}

std::optional<store::ConfigMigrationError> auto_migrate_config_secrets(
    const std::optional<std::string>& vault, const std::optional<std::string>& profile) {
  auto vault_dir = resolve_vault_path_early({vault, profile});
  if (!vault_dir) return std::nullopt;
  PromptlessCommandVault source(*vault_dir);
  auto report = run_config_secret_migration(*vault_dir, source);
  if (!report) return std::move(report).error();
  // The command's vault open need not read the file again, nor unlock the vault again.
  if (report->unchanged_config) {
    sync::offer_config_text(*vault_dir, std::move(*report->unchanged_config));
  }
  if (std::optional<CommandVault> opened = source.release()) {
    offer_command_vault(std::move(*opened));
  }
  return std::nullopt;
}

}  // namespace quillbox::cli
