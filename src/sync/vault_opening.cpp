#include "sync/vault_opening.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <limits>
#include <mutex>
#include <utility>

#include "base/files.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "core/config_read.hpp"
#include "core/config_validate.hpp"
#include "crypto/age/identity_file.hpp"
#include "store/hk/state_record.hpp"
#include "store/identity/identity_loading.hpp"
#include "store/identity/migrations.hpp"
#include "store/store_error.hpp"
#include "store/vault/vault_open.hpp"

namespace quillbox::sync {
namespace {

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();
constexpr std::string_view kConfigName = "config.yaml";
constexpr std::string_view kIdentityName = "identity.age";
constexpr std::string_view kLegacyIdentityName = "identity-legacy.age";
// Whatever the configuration says, sessions written here last 8 hours idle and 8 in all.
constexpr core::SessionDuration kUnlockSessionDuration{28800, 0};

std::string vault_file(std::string_view vault, std::string_view name) {
  return store::join_vault_path(vault, name);
}

// Whether a regular file is at the path, links followed.
bool is_regular_file(const std::string& path, FileOps& ops) {
  struct stat st {};
  return ops.stat(path, st) && S_ISREG(st.st_mode);
}

std::string open_vault_error(std::string_view text) { return "open vault: " + std::string(text); }

// The identity session, when one is cached and still reads; every miss falls through.
std::optional<UnlockedIdentitySet> cached_identity(core::SessionCache& sessions,
                                                   std::string_view vault) {
  auto cached = sessions.load_cached_identity(vault, true);
  if (!cached) return std::nullopt;
  std::string_view text = as_text(cached->span());
  if (!is_valid_utf8(text)) return std::nullopt;
  auto identities = crypto::parse_identity(trim_unicode_space(text));
  if (!identities) return std::nullopt;
  return std::move(*identities);
}

// A hybrid primary from the identity session may still need the legacy X25519 identity it
// replaced; it is opened with the session passphrase, and nothing here can fail the open.
UnlockedIdentitySet attach_legacy_identity(std::string_view vault, core::SessionCache& sessions,
                                           UnlockedIdentitySet identities, FileOps& ops) {
  if (!identities.primary().is_hybrid()) return identities;
  if (!is_regular_file(vault_file(vault, kLegacyIdentityName), ops)) return identities;
  auto passphrase = sessions.load_cached_passphrase(vault);
  if (!passphrase) return identities;
  crypto::Passphrase copy(passphrase->span());
  return load_legacy_identity(vault, std::move(identities), copy, ops);
}

// The text load_vault_config_yaml reads when the run has not read it already.
struct OfferedConfigText {
  std::mutex mutex;
  std::string vault;
  std::optional<std::string> text;
  struct stat file {};
};

// The same file, unchanged since it was read: a command that rewrote it reads it again.
bool same_file_state(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}
OfferedConfigText& offered_config_text() {
  static OfferedConfigText offered;
  return offered;
}

// The configuration as core::load_config reads it, from the offered text when there is one.
Result<VaultConfigFile, core::ConfigError> read_config_file(std::string_view vault,
                                                            const std::string& path, FileOps& ops) {
  std::optional<std::string> text = take_offered_config_text(vault, ops);
  if (!text) text = TRY(core::read_config_text(path, ops));
  core::Config config = TRY(core::parse_config(*text));
  return VaultConfigFile{std::move(config), std::move(*text), true};
}

// The file read as it is, not checked: the defaults when it does not exist.
Result<VaultConfigFile, std::string> read_unchecked_config(const std::string& path, FileOps& ops) {
  auto bytes = read_file_bounded(path, kNoLimit, ops);
  if (!bytes) return unexpected("read config: " + bytes.error().text());
  if (!*bytes) return VaultConfigFile{core::default_config(), "{}", false};
  auto parsed = core::parse_config(**bytes);
  if (!parsed) return unexpected("load config: " + parsed.error().message());
  return VaultConfigFile{std::move(*parsed), std::move(**bytes), true};
}

// A checked configuration; one reached through a link is read again as the run's own reading
// does, which does not follow links.
Result<VaultConfigFile, std::string> checked_config(const std::string& path, VaultConfigFile file,
                                                    FileOps& ops) {
  struct stat st {};
  if (ops.lstat(path, st) && S_ISLNK(st.st_mode)) return read_unchecked_config(path, ops);
  return file;
}

// What the opener was given and gave back, as the command gets it.
Result<OpenedVault, std::string> open_store(std::string_view vault, VaultConfigFile file,
                                            UnlockedIdentitySet identities,
                                            const StoreOpener& opener) {
  auto store = opener(vault, identities, file.raw);
  if (!store) return unexpected(open_vault_error(store.error()));
  return OpenedVault{std::string(vault), std::move(file.config), std::move(file.raw),
                     std::move(identities), std::move(*store)};
}

}  // namespace

UnlockedIdentitySet load_legacy_identity(std::string_view vault, UnlockedIdentitySet identities,
                                         const crypto::Passphrase& passphrase, FileOps& ops) {
  auto bytes = read_file_bounded(vault_file(vault, kLegacyIdentityName), kNoLimit, ops);
  if (!bytes || !*bytes) return identities;
  auto legacy = crypto::unlock_identity(as_bytes(**bytes), passphrase);
  secure_wipe((*bytes)->data(), (*bytes)->size());
  if (!legacy) return identities;
  std::vector<crypto::Identity> extras;
  for (const crypto::Identity& extra : identities.extras()) extras.push_back(extra.clone());
  extras.push_back(legacy->primary().clone());
  for (const crypto::Identity& extra : legacy->extras()) extras.push_back(extra.clone());
  return UnlockedIdentitySet(identities.primary().clone(), std::move(extras));
}

bool vault_is_initialized(std::string_view vault_dir, FileOps& ops) {
  return is_regular_file(vault_file(vault_dir, kIdentityName), ops) &&
         is_regular_file(vault_file(vault_dir, kConfigName), ops);
}

std::string missing_config_file_error(std::string_view vault_dir) {
  return "open " + vault_file(vault_dir, kConfigName) + ": no such file or directory";
}

std::string missing_identity_file_error(std::string_view vault_dir) {
  return "open vault: read identity file: open " + vault_file(vault_dir, kIdentityName) +
         ": no such file or directory";
}

bool is_hardened_vault(std::string_view vault_dir, FileOps& ops) {
  auto record = store::hk::read_hk_state(std::string(vault_dir), ops);
  return record && *record && (*record)->state == store::hk::HardeningState::kComplete &&
         (*record)->legacy_pending.empty();
}

void offer_config_text(std::string_view vault_dir, std::string text, FileOps& ops) {
  OfferedConfigText& offered = offered_config_text();
  std::lock_guard lock(offered.mutex);
  offered.text.reset();
  if (!ops.lstat(vault_file(vault_dir, kConfigName), offered.file)) return;
  if (!S_ISREG(offered.file.st_mode)) return;
  offered.vault = std::string(vault_dir);
  offered.text = std::move(text);
}

std::optional<std::string> take_offered_config_text(std::string_view vault, FileOps& ops) {
  OfferedConfigText& offered = offered_config_text();
  std::lock_guard lock(offered.mutex);
  if (!offered.text || offered.vault != vault) return std::nullopt;
  std::optional<std::string> text = std::move(offered.text);
  offered.text.reset();
  struct stat now {};
  if (!ops.lstat(vault_file(vault, kConfigName), now) || !same_file_state(now, offered.file)) {
    return std::nullopt;
  }
  // As core::read_config_text refuses it.
  if (!is_valid_utf8(*text)) return std::nullopt;
  return text;
}

Result<VaultConfigFile, OpenError> load_vault_config_yaml(std::string_view vault_dir, bool repair,
                                                          VaultOpenPrompts* prompts, FileOps& ops) {
  std::string path = vault_file(vault_dir, kConfigName);
  struct stat st {};
  auto status = ops.stat(path, st);
  if (!status && status.error().code == ENOENT) return TRY(read_unchecked_config(path, ops));
  auto invalid = [](std::string_view text) {
    return unexpected(
        OpenError(OpenErrorKind::kConfigInvalid, "configuration is invalid: " + std::string(text)));
  };
  repair = repair && prompts != nullptr;
  while (true) {
    auto read = read_config_file(vault_dir, path, ops);
    if (!read) {
      std::string error = read.error().message();
      if (!repair) return invalid(error);
      auto edited = prompts->repair_unloadable_config(vault_dir, error);
      if (!edited) return invalid(edited.error());
      continue;
    }
    std::vector<std::string> problems = core::validate_config(read->config);
    if (problems.empty()) return TRY(checked_config(path, std::move(*read), ops));
    std::string joined;
    for (const std::string& problem : problems) {
      if (!joined.empty()) joined.push_back('\n');
      joined.append(problem);
    }
    if (!repair) return invalid(joined);
    ConfigFix fix = prompts->fix_config_fields(vault_dir, read->config, joined);
    switch (fix.outcome) {
      case ConfigFix::Outcome::kTryAgain:
        continue;
      case ConfigFix::Outcome::kUsable:
        // The fixes may have rewritten the file.
        return TRY(read_unchecked_config(path, ops));
      case ConfigFix::Outcome::kFailed:
        return invalid(fix.error);
    }
  }
}

Result<UnlockedIdentitySet, std::string> unlock_vault_identity(std::string_view vault_dir,
                                                               ByteView identity_file,
                                                               const crypto::Passphrase& passphrase,
                                                               FileOps& ops) {
  store::IdentityLoading loading;
  loading.legacy =
      [&ops](std::string_view vault, crypto::IdentityList identities,
             const crypto::Passphrase& typed) -> Result<crypto::IdentityList, std::string> {
    return load_legacy_identity(vault, std::move(identities), typed, ops);
  };
  return store::parse_age_identity_file(vault_dir, identity_file, passphrase, loading);
}

Result<void, std::string> save_unlock_session(core::SessionCache& sessions, std::string_view vault,
                                              ByteView passphrase,
                                              const UnlockedIdentitySet& identities) {
  auto saved =
      sessions.save_session(vault, passphrase, kUnlockSessionDuration, kUnlockSessionDuration);
  if (!saved) return unexpected("save session: " + saved.error().message());
  SecretString text = crypto::identity_secret_string(identities);
  auto cached = sessions.cache_identity(vault, as_bytes(text.view()), kUnlockSessionDuration,
                                        kUnlockSessionDuration);
  if (!cached) return unexpected("save identity session: " + cached.error().message());
  return {};
}

Result<store::VaultStore, std::string> open_store_migrating_legacy(
    std::string_view vault, const UnlockedIdentitySet& identities,
    std::optional<std::string_view> config_text) {
  store::ReadOnlyOpenOptions options{config_text, true};
  auto store =
      store::open_vault_store_skip_legacy_migration(vault, identities, real_file_ops(), options);
  if (!store) return unexpected(store.error().display());
  auto migrated = store::migrate_legacy_entries(*store);
  if (!migrated) return unexpected("migrate legacy entries: " + migrated.error().display());
  if (store->legacy_layout() == store::LegacyLayout::kClean) return std::move(*store);
  // The migration moved entry files: the store is read again as it now lies.
  auto moved = store::open_vault_store_read_only(vault);
  if (!moved) return unexpected(moved.error().display());
  return std::move(*moved);
}

Result<OpenedVault, OpenError> open_vault(std::string_view vault_dir,
                                          const VaultOpenServices& services, bool interactive,
                                          const StoreOpener& opener) {
  FileOps& ops = *services.ops;
  core::SessionCache& sessions = *services.sessions;
  if (!is_valid_utf8(vault_dir)) return unexpected(std::string("vault path is not valid UTF-8"));
  VaultConfigFile run = TRY(load_vault_config_yaml(vault_dir, interactive, services.prompts, ops));
  if (is_hardened_vault(vault_dir, ops)) {
    return unexpected(OpenError(OpenErrorKind::kHardenedVault, std::string(kHardenedVaultRefusal)));
  }

  if (run.exists) {
    if (std::optional<UnlockedIdentitySet> cached = cached_identity(sessions, vault_dir)) {
      UnlockedIdentitySet identities =
          attach_legacy_identity(vault_dir, sessions, std::move(*cached), ops);
      return TRY(open_store(vault_dir, std::move(run), std::move(identities), opener));
    }
  }

  auto identity_bytes = read_file_bounded(vault_file(vault_dir, kIdentityName), kNoLimit, ops);
  if (!identity_bytes) return unexpected("read identity: " + identity_bytes.error().text());
  const std::optional<std::string>& identity_file = *identity_bytes;
  auto missing_config = [&] {
    return unexpected(open_vault_error("load config: " + missing_config_file_error(vault_dir)));
  };

  // The passphrase session; one that no longer opens the identity falls through to the
  // passphrase the command layer obtains, which tries the same session first.
  if (auto cached = sessions.load_cached_passphrase(vault_dir); cached && !cached->empty()) {
    if (!identity_file) return unexpected(missing_identity_file_error(vault_dir));
    crypto::Passphrase passphrase(cached->span());
    if (auto identities =
            unlock_vault_identity(vault_dir, as_bytes(*identity_file), passphrase, ops)) {
      if (!run.exists) return missing_config();
      OpenedVault opened =
          TRY(open_store(vault_dir, std::move(run), std::move(*identities), opener));
      TRY(save_unlock_session(sessions, vault_dir, passphrase.bytes(), opened.identities));
      return opened;
    }
  }

  PassphraseRequest request{run.raw, run.config.auth_method, run.config.use_touch_id, vault_dir,
                            interactive};
  if (services.prompts == nullptr) {
    return unexpected(OpenError(OpenErrorKind::kLocked,
                                "vault locked: run 'quillbox unlock' first (for headless/CI see "
                                "security.allow_env_passphrase)"));
  }
  ObtainedPassphrase obtained = TRY(services.prompts->obtain_passphrase(request));
  if (obtained.passphrase.empty()) {
    return unexpected(open_vault_error("passphrase is empty"));
  }
  if (!identity_file) return unexpected(missing_identity_file_error(vault_dir));
  crypto::Passphrase passphrase(as_bytes(obtained.passphrase.view()));
  auto identities = unlock_vault_identity(vault_dir, as_bytes(*identity_file), passphrase, ops);
  if (!identities) return unexpected(open_vault_error(identities.error()));
  if (!run.exists) return missing_config();
  OpenedVault opened = TRY(open_store(vault_dir, std::move(run), std::move(*identities), opener));
  if (!obtained.from_environment) {
    TRY(save_unlock_session(sessions, vault_dir, passphrase.bytes(), opened.identities));
  }
  return opened;
}

Result<OpenedVault, OpenError> open_initialized_vault(std::string_view vault_dir,
                                                      const VaultOpenServices& services,
                                                      bool interactive) {
  if (!vault_is_initialized(vault_dir, *services.ops)) {
    return unexpected(std::string("vault is not initialized (run 'quillbox init' first)"));
  }
  return open_vault(vault_dir, services, interactive, open_store_migrating_legacy);
}

}  // namespace quillbox::sync
