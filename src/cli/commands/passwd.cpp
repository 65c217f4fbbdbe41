#include "cli/commands/passwd.hpp"

#include <chrono>
#include <limits>
#include <optional>
#include <string>

#include "base/files.hpp"
#include "base/go_time.hpp"
#include "base/utf8.hpp"
#include "cli/commands/confirm.hpp"
#include "cli/commands/session.hpp"
#include "cli/commands/vault_commands.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/input.hpp"
#include "core/config_read.hpp"
#include "core/config_writer.hpp"
#include "crypto/age/identity_file.hpp"
#include "store/audit/audit_logger.hpp"
#include "store/store_error.hpp"
#include "sync/devices/recipients_file.hpp"
#include "sync/devices/reencrypt.hpp"
#include "sync/git/git_repo.hpp"
#include "sync/git/vault_commit.hpp"

namespace quillbox::cli {
namespace {

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();
constexpr std::string_view kLegacyIdentityName = "identity-legacy.age";

std::string vault_file(std::string_view vault, std::string_view name) {
  return store::join_vault_path(vault, name);
}

Result<SecretString, std::string> prompt(std::string_view text, std::string_view failure) {
  auto line = read_prompt_line(text, true);
  if (!line) return unexpected(std::string(failure) + ": " + line.error());
  return std::move(*line);
}

// The two new-passphrase prompts and their checks against each other and the current one.
Result<SecretString, std::string> read_new_passphrase(const SecretString& current) {
  SecretString fresh =
      TRY(prompt("New passphrase (minimum 12 characters): ", "cannot read new passphrase"));
  if (fresh.size() < kMinPassphraseBytes) return unexpected(std::string(kShortPassphrase));
  SecretString again = TRY(prompt("Confirm new passphrase: ", "cannot read confirmation"));
  if (fresh.view() != again.view()) return unexpected(std::string("passphrases do not match"));
  if (fresh.view() == current.view()) {
    return unexpected(std::string("new passphrase must be different from the current passphrase"));
  }
  return fresh;
}

// The decrypt-only identity of a post-quantum migration opens with the vault passphrase too; it
// follows the rotation, or entries sealed only to it would no longer open.
Result<void, std::string> reseal_legacy_identity(std::string_view vault_dir,
                                                 const crypto::Passphrase& current,
                                                 const crypto::Passphrase& fresh) {
  std::string path = vault_file(vault_dir, kLegacyIdentityName);
  auto bytes = read_file_bounded(path, kNoLimit);
  if (!bytes || !*bytes) return {};
  auto legacy = crypto::unlock_identity(as_bytes(**bytes), current);
  secure_wipe((*bytes)->data(), (*bytes)->size());
  if (!legacy) return {};
  auto sealed = crypto::encrypt_identity_with_passphrase(*legacy, fresh, 0);
  if (!sealed) return unexpected(std::string(sealed.error().message()));
  if (auto written = write_file_atomic(path, as_text(*sealed)); !written) {
    return unexpected(written.error().text());
  }
  return {};
}

Result<void, std::string> replace_identity_file(std::string_view vault_dir,
                                                const sync::UnlockedIdentitySet& identities,
                                                const crypto::Passphrase& current,
                                                const crypto::Passphrase& fresh) {
  const std::string failure = "save identity with new passphrase: ";
  auto sealed = crypto::encrypt_identity_with_passphrase(identities, fresh, 0);
  if (!sealed) return unexpected(failure + std::string(sealed.error().message()));
  if (auto written = write_file_atomic(vault_file(vault_dir, "identity.age"), as_text(*sealed));
      !written) {
    return unexpected(failure + written.error().text());
  }
  // After the vault's own identity: a failure here leaves the decrypt-only identity under the
  // old passphrase, still whole.
  if (auto legacy = reseal_legacy_identity(vault_dir, current, fresh); !legacy) {
    return unexpected(failure + legacy.error());
  }
  return {};
}

void refresh_session(std::string_view vault_dir, CommandKeyring& keyring,
                     const crypto::Passphrase& fresh, const sync::UnlockedIdentitySet& identities) {
  if (sync::is_hardened_vault(vault_dir)) return;
  if (auto saved = keyring.sessions->save_session(vault_dir, fresh.bytes(), kSessionDuration,
                                                  kSessionDuration);
      !saved) {
    write_stderr("Warning: could not update session cache: " + saved.error().message() + "\n");
  }
  SecretString text = crypto::identity_secret_string(identities);
  (void)keyring.sessions->cache_identity(vault_dir, as_bytes(text.view()), kSessionDuration,
                                         kSessionDuration);
}

void commit_rotation(std::string_view vault_dir) {
  auto repo = sync::open_git_repo(vault_dir, sync::system_git_runner());
  if (!repo) return;
  sync::CommitRequest request;
  request.message = "Rotate vault passphrase";
  if (auto committed = sync::commit_vault_changes(*repo, request); !committed) {
    write_stderr("Warning: git auto-commit failed: " + committed.error().display() + "\n");
  }
}

void audit_rotation(std::string_view vault_dir, CommandKeyring& keyring) {
  if (keyring.handle->using_memory()) return;
  store::AuditRotationPolicy policy;
  policy.max_size = 104857600;
  policy.max_backups = 5;
  policy.max_age = std::chrono::seconds(2592000);
  auto logger = store::open_audit_logger("quillbox", vault_dir, *keyring.handle, policy);
  if (!logger) return;
  store::LogEntry record;
  record.ts = format_rfc3339_nano(now_utc_timestamp());
  record.action = "rotate-passphrase";
  record.ok = true;
  (void)store::append_audit_record(*logger, std::move(record));
}

CommandResult rotate_passphrase(const VaultSelection& selection, bool reencrypt, bool yes,
                                bool quiet) {
  std::string vault_dir = TRY(resolve_vault_path(selection));
  TRY(require_initialized_vault(vault_dir));
  std::string config_path = vault_file(vault_dir, "config.yaml");
  auto config_text = core::read_config_text(config_path);
  if (!config_text) return unexpected("load config: " + config_text.error().message());
  auto config = core::parse_config(*config_text);
  if (!config) return unexpected("load config: " + config.error().message());

  auto identity_file = read_file_bounded(vault_file(vault_dir, "identity.age"), kNoLimit);
  if (!identity_file || !*identity_file) {
    std::string cause = identity_file ? go_style_io_error(IoError::from_errno(ENOENT))
                                      : identity_file.error().text();
    return unexpected("cannot read current passphrase: " + cause);
  }
  SecretString current_text = TRY(prompt("Current passphrase: ", "cannot read current passphrase"));
  crypto::Passphrase current(as_bytes(current_text.view()));
  auto identities = sync::unlock_vault_identity(vault_dir, as_bytes(**identity_file), current);
  secure_wipe((*identity_file)->data(), (*identity_file)->size());
  if (!identities) return unexpected("current passphrase is incorrect: " + identities.error());
  auto opened = sync::open_store_migrating_legacy(vault_dir, *identities, *config_text);
  if (!opened) return unexpected("current passphrase is incorrect: " + opened.error());

  SecretString fresh_text = TRY(read_new_passphrase(current_text));
  if (!yes) {
    write_stderr("Change vault passphrase? (y/N): ");
    if (!TRY(read_confirmation_answer())) {
      write_stderr("Canceled\n");
      return {};
    }
  }
  crypto::Passphrase fresh(as_bytes(fresh_text.view()));
  TRY(replace_identity_file(vault_dir, *identities, current, fresh));

  if (reencrypt) {
    auto recipients = sync::load_vault_recipients(vault_dir, *identities);
    if (!recipients) return unexpected("get recipients for re-encryption: " + recipients.error());
    if (auto done = sync::reencrypt_store_entries(*opened, *identities, *recipients); !done) {
      return unexpected("re-encrypt entries: " + done.error());
    }
  }

  CommandKeyring keyring = open_command_keyring();
  if (!is_valid_utf8(vault_dir)) return unexpected(std::string(kVaultPathNotUtf8));
  refresh_session(vault_dir, keyring, fresh, *identities);

  if (!config->vault) config->vault.emplace();
  config->vault->last_rotated = format_rfc3339_nano(now_utc_timestamp());
  if (auto saved = core::save_config(*config, config_path); !saved) {
    return unexpected("save config: " + saved.error().message());
  }
  commit_rotation(vault_dir);
  audit_rotation(vault_dir, keyring);
  if (!quiet) write_stdout("Passphrase rotated successfully.\n");
  return {};
}

}  // namespace

std::uint8_t run_rotate_passphrase_command(const VaultSelection& selection, bool reencrypt,
                                           bool yes, bool quiet) {
  return exit_code_from_passphrase_result(rotate_passphrase(selection, reencrypt, yes, quiet));
}

}  // namespace quillbox::cli
