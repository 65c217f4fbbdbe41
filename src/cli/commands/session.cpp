#include "cli/commands/session.hpp"

#include <chrono>
#include <mutex>

#include "base/files.hpp"
#include "base/hex.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "cli/frame/global_options.hpp"
#include "cli/frame/input.hpp"
#include "crypto/age/identity_file.hpp"
#include "crypto/hash.hpp"
#include "platform/terminal.hpp"
#include "store/identity/migrations.hpp"

namespace quillbox::cli {
namespace {

constexpr std::uint64_t kIdentityReadLimit = 16 * 1024 * 1024;

void warn_touch_id_skipped() {
  write_stderr(
      "Touch ID skipped (not available on this platform); use 'quillbox unlock', switch with "
      "'quillbox auth set passphrase', or enable security.allow_env_passphrase / "
      "QUILLBOX_ALLOW_ENV_PASSPHRASE\n");
}

// The identity file the binding names, or nothing when it cannot be had or has changed.
std::optional<SecretBytes> bound_identity_file(const VaultBinding& binding) {
  if (const auto* root = std::get_if<VaultBinding::AcquiredRoot>(&binding.source)) {
    if (root->store == nullptr) return std::nullopt;
    auto bytes = store::read_root_file(*root->store, "identity.age");
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
  }
  const auto& file = std::get<VaultBinding::IdentityFile>(binding.source);
  auto bytes = read_file_bounded(file.path, kIdentityReadLimit);
  if (!bytes || !*bytes) return std::nullopt;
  SecretBytes content(as_bytes(**bytes));
  secure_wipe((*bytes)->data(), (*bytes)->size());
  if (hex_encode(crypto::sha256(content.span())) != file.sha256_hex) return std::nullopt;
  return content;
}

// The vault a step before the command opened, until the command's open takes it.
struct OfferedVault {
  std::mutex mutex;
  std::optional<CommandVault> vault;
};
OfferedVault& offered_vault() {
  static OfferedVault offered;
  return offered;
}

std::optional<CommandVault> take_offered_vault(std::string_view vault_dir) {
  OfferedVault& offered = offered_vault();
  std::lock_guard lock(offered.mutex);
  std::optional<CommandVault> vault = std::move(offered.vault);
  offered.vault.reset();
  if (vault && vault->dir != vault_dir) vault.reset();
  return vault;
}

// The offered vault as the command needs it: the configuration is loaded and checked as an open
// does, and a configuration the step before rewrote is taken with the store opened again for it
// (the identities unlocked before stay).
Result<CommandVault, CommandError> refresh_offered_vault(CommandVault vault) {
  sync::VaultConfigFile file =
      TRY_MAP(sync::load_vault_config_yaml(vault.dir, false, nullptr), command_error_from_open);
  if (file.raw == vault.raw_config) return vault;
  auto store = sync::open_store_migrating_legacy(vault.dir, vault.identities, file.raw);
  if (!store) return unexpected(CommandError::general("open vault: " + store.error()));
  vault.config = std::move(file.config);
  vault.raw_config = std::move(file.raw);
  vault.store = std::move(*store);
  return vault;
}

}  // namespace

void offer_command_vault(CommandVault vault) {
  OfferedVault& offered = offered_vault();
  std::lock_guard lock(offered.mutex);
  offered.vault = std::move(vault);
}

void discard_offered_command_vault() {
  OfferedVault& offered = offered_vault();
  std::optional<CommandVault> dropped;
  std::lock_guard lock(offered.mutex);
  dropped = std::move(offered.vault);
  offered.vault.reset();
}

CommandKeyring open_command_keyring() {
  CommandKeyring keyring;
  keyring.handle = platform::open_fallback_keyring();
  keyring.memory_from_start = keyring.handle->using_memory();
  keyring.sessions =
      std::make_unique<core::SessionCache>(keyring.handle, core::system_session_clock());
  return keyring;
}

SessionCacheBackend describe_session_cache_backend(const CommandKeyring& keyring) {
  if (keyring.memory_from_start) {
    return {"memory", "This build uses a memory-only session cache.", false};
  }
  if (keyring.handle->using_memory()) {
    return {"memory", "OS keyring unavailable. Sessions are stored in process memory only.", false};
  }
  return {"os-keyring", "OS keyring session cache is available.", true};
}

Result<SessionPassphrase, sync::OpenError> obtain_session_passphrase(
    std::string_view config_text, bool touch_id, std::optional<bool> use_touch_id,
    std::string_view vault, CommandKeyring& keyring, bool interactive) {
  if (!is_valid_utf8(vault)) return unexpected(std::string(kVaultPathNotUtf8));
  if (auto cached = keyring.sessions->load_cached_passphrase(vault)) {
    if (!is_valid_utf8(as_text(cached->span()))) {
      return unexpected(std::string("cached session passphrase is not valid UTF-8"));
    }
    return SessionPassphrase{SecretString(as_text(cached->span())), false};
  }
  if (!interactive && (use_touch_id.value_or(false) || touch_id) && !quiet_switch()) {
    warn_touch_id_skipped();
  }
  bool from_environment = read_env_passphrase(config_text);
  bool persistent = interactive || describe_session_cache_backend(keyring).persistent;
  auto passphrase = obtain_vault_passphrase(config_text, interactive, persistent);
  if (!passphrase) return unexpected(std::move(passphrase.error()));
  return SessionPassphrase{std::move(*passphrase), from_environment};
}

CommandError make_hardened_vault_refusal() {
  return CommandError::hardened_refusal(5, std::string(sync::kHardenedVaultRefusal));
}

Result<sync::ObtainedPassphrase, sync::OpenError> CommandVaultPrompts::obtain_passphrase(
    const sync::PassphraseRequest& request) {
  SessionPassphrase obtained = TRY(obtain_session_passphrase(
      request.raw_config, request.auth_method == core::AuthMethod::kTouchId, request.use_touch_id,
      request.vault, keyring_, request.interactive));
  return sync::ObtainedPassphrase{std::move(obtained.passphrase), obtained.from_environment};
}

Result<void, std::string> CommandVaultPrompts::repair_unloadable_config(std::string_view,
                                                                        std::string_view error) {
  return unexpected(std::string(error));
}

sync::ConfigFix CommandVaultPrompts::fix_config_fields(std::string_view, const core::Config&,
                                                       std::string_view problems) {
  return {sync::ConfigFix::Outcome::kFailed, std::string(problems)};
}

Result<CommandVault, CommandError> open_command_vault(const VaultSelection& selection,
                                                      bool interactive,
                                                      UnfinishedMigrationNote note) {
  std::string dir = TRY(resolve_vault_path(selection));
  TRY(require_initialized_vault(dir));
  return open_command_vault_at(dir, interactive, note);
}

namespace {

Result<CommandVault, CommandError> open_or_take_command_vault(std::string_view vault_dir,
                                                              bool interactive) {
  if (std::optional<CommandVault> offered = take_offered_vault(vault_dir)) {
    return refresh_offered_vault(std::move(*offered));
  }
  CommandKeyring keyring = open_command_keyring();
  CommandVaultPrompts prompts(keyring);
  sync::VaultOpenServices services{keyring.sessions.get(), &prompts};
  sync::OpenedVault opened = TRY_MAP(sync::open_initialized_vault(vault_dir, services, interactive),
                                     command_error_from_open);
  return CommandVault{std::move(opened), std::move(keyring)};
}

}  // namespace

Result<CommandVault, CommandError> open_command_vault_at(std::string_view vault_dir,
                                                         bool interactive,
                                                         UnfinishedMigrationNote note) {
  CommandVault vault = TRY(open_or_take_command_vault(vault_dir, interactive));
  if (note == UnfinishedMigrationNote::kWarn) warn_pseudonymize_interrupted(vault.store);
  return vault;
}

Result<CommandVault, sync::OpenError> open_command_vault_to_inspect(std::string_view vault_dir) {
  CommandKeyring keyring = open_command_keyring();
  CommandVaultPrompts prompts(keyring);
  sync::VaultOpenServices services{keyring.sessions.get(), &prompts};
  auto opener = [](std::string_view vault, const sync::UnlockedIdentitySet&,
                   std::string_view config_text) -> Result<store::VaultStore, std::string> {
    store::ReadOnlyOpenOptions options{config_text, true};
    auto store = store::open_vault_store_read_only(vault, real_file_ops(), options);
    if (!store) return unexpected(store.error().display());
    return std::move(*store);
  };
  sync::OpenedVault opened =
      TRY(sync::open_vault(vault_dir, services, /*interactive=*/false, opener));
  return CommandVault{std::move(opened), std::move(keyring)};
}

void warn_pseudonymize_interrupted(const store::VaultStore& store) {
  if (!store::pseudonymize_interrupted(store)) return;
  write_stderr("Warning: 'quillbox migrate pseudonymize' was interrupted on the vault " +
               store.root() +
               ": until it finishes, some entries are listed under hashed names and may not "
               "read. Run 'quillbox migrate pseudonymize' on this vault again to finish it.\n");
}

std::uint8_t exit_code_for_session_result(const CommandResult& result, bool session,
                                          std::uint8_t mode) {
  if (result) return 0;
  const CommandError& error = result.error();
  if (error.reported) return error.exit_code;
  if (auto status = report_classified_error(error, session)) return *status;
  if (error.kind == CommandErrorKind::kNotInitialized) {
    if (mode == 3) {
      print_not_initialized_error(error.message);
      return 3;
    }
    print_error_line(error.message);
    return mode;
  }
  write_stderr(error_text(error.message, error.hint));
  return error.kind == CommandErrorKind::kGeneral ? error.exit_code : 1;
}

TerminalApproval prompt_unlock_identity(std::span<const std::string> request_lines, std::FILE* out,
                                        const VaultBinding& binding) {
  if (!request_lines.empty()) {
    std::string shown = request_lines.front() + "\n";
    if (request_lines.size() > 1) shown += request_lines.back() + "\n";
    if (std::fwrite(shown.data(), 1, shown.size(), out) != shown.size() || std::fflush(out) != 0) {
      return TerminalApproval::kUnavailable;
    }
  }
  std::optional<platform::TerminalHandle> terminal = platform::open_terminal();
  if (!terminal) return TerminalApproval::kDenied;
  if (!platform::disable_echo(*terminal)) return TerminalApproval::kDenied;
  if (!platform::write_terminal_all(*terminal, "Vault passphrase: ")) {
    return TerminalApproval::kDenied;
  }
  platform::TerminalLine line = platform::read_terminal_line_bounded(
      *terminal, std::chrono::steady_clock::time_point::max(), false);
  platform::restore_terminal_mode(*terminal);
  (void)platform::write_terminal_all(*terminal, "\n");
  if (line.end != platform::TerminalLine::End::kLine) return TerminalApproval::kDenied;
  std::string_view typed = trim_unicode_space(line.text.view());
  if (typed.empty()) return TerminalApproval::kDenied;
  crypto::Passphrase passphrase(as_bytes(typed));

  std::optional<SecretBytes> file = bound_identity_file(binding);
  if (!file) return TerminalApproval::kDenied;
  auto identities = crypto::unlock_identity(file->span(), passphrase);
  if (!identities) return TerminalApproval::kDenied;
  if (const auto* root = std::get_if<VaultBinding::AcquiredRoot>(&binding.source)) {
    if (crypto::identity_to_recipient(*identities) != root->recipient) {
      return TerminalApproval::kDenied;
    }
  }
  return TerminalApproval::kApproved;
}

}  // namespace quillbox::cli
