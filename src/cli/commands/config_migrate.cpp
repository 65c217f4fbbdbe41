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

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string_view trim_space(std::string_view text) {
  std::size_t b = 0;
  std::size_t e = text.size();
  while (b < e && (text[b] == ' ' || (text[b] >= '\t' && text[b] <= '\r'))) ++b;
  while (e > b && (text[e - 1] == ' ' || (text[e - 1] >= '\t' && text[e - 1] <= '\r'))) --e;
  return text.substr(b, e - b);
}

}  // namespace

std::optional<crypto::IdentityList> unlock_identity_promptless(const std::string& vault_dir) {
  if (!is_valid_utf8(vault_dir)) return std::nullopt;
  CommandKeyring keyring = open_command_keyring();
  if (keyring.sessions) {
    if (auto cached = keyring.sessions->load_cached_identity(vault_dir, true)) {
      std::string_view text = as_text(cached->span());
      if (is_valid_utf8(text)) {
        if (auto identities = crypto::parse_identity(trim_space(text))) {
          return std::move(*identities);
        }
      }
    }
  }
  auto config = read_config_bytes(vault_file(vault_dir, "config.yaml"));
  if (!config) return std::nullopt;
  auto passphrase = obtain_vault_passphrase(*config, /*interactive=*/false,
                                            /*sessions_shared=*/true);
  if (!passphrase) return std::nullopt;
  auto identity_file = read_config_bytes(vault_file(vault_dir, "identity.age"));
  if (!identity_file) return std::nullopt;
  crypto::Passphrase secret(
      std::span(reinterpret_cast<const std::uint8_t*>(passphrase->data()), passphrase->size()));
  auto opened = sync::unlock_vault_identity(
      vault_dir,
      std::span(reinterpret_cast<const std::uint8_t*>(identity_file->data()),
                identity_file->size()),
      secret);
  if (!opened) return std::nullopt;
  return std::move(*opened);
}

store::MigrationResult<store::ConfigSecretReport> run_config_secret_migration(
    const std::string& vault_dir) {
  store::PromptlessVaultSource source(
      vault_dir, [vault_dir] { return unlock_identity_promptless(vault_dir); });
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
  auto report = run_config_secret_migration(vault_dir);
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
  auto report = run_config_secret_migration(*vault_dir);
  if (!report) return std::move(report).error();
  // The command's vault open need not read the file again.
  if (report->unchanged_config) {
    sync::offer_config_text(*vault_dir, std::move(*report->unchanged_config));
  }
  return std::nullopt;
}

}  // namespace quillbox::cli
