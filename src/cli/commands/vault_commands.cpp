#include "cli/commands/vault_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <limits>
#include <system_error>

#include "base/files.hpp"
#include "base/go_duration.hpp"
#include "base/utf8.hpp"
#include "cli/commands/session.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/input.hpp"
#include "cli/frame/shared_routines.hpp"
#include "core/config.hpp"
#include "core/config_read.hpp"
#include "core/config_writer.hpp"
#include "crypto/age/identity_file.hpp"
#include "store/vault/generation_marker.hpp"
#include "sync/git/git_repo.hpp"
#include "sync/git/vault_git_files.hpp"

namespace quillbox::cli {
namespace {

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

std::string vault_file(std::string_view vault, std::string_view name) {
  return store::join_vault_path(vault, name);
}

std::string already_initialized(std::string_view vault) {
  return "vault already initialized at " + std::string(vault);
}

// --- init ---

// The identity family a recipient type asks for: hybrid, or X25519 for "x25519".
Result<bool, std::string> wants_hybrid(const std::optional<std::string>& type) {
  if (!type || *type == "mlkem768x25519" || *type == "hybrid") return true;
  if (*type == "x25519") return false;
  return unexpected("unknown recipient type: " + *type);
}

Result<void, std::string> check_init_auth(std::string auth) {
  for (char& c : auth) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (auth == "passphrase" || auth == "ask") return {};
  return unexpected(std::string("Touch ID unlock is not yet integrated in the Zell CLI"));
}

// The directory as the canonical path when it exists, else cleaned.
std::string comparable_path(const std::string& path) {
  auto real = real_file_ops().realpath(path);
  return real ? *real : clean_path_lexically(path);
}

// A "main" vault may not be the canonical agent vault, nor an "agent" vault the canonical main
// one; any other kind counts as none.
Result<void, std::string> check_vault_kind_path(std::string_view home, const std::string& vault,
                                                const std::optional<std::string>& kind) {
  if (!kind || home.empty()) return {};
  std::string here = comparable_path(vault);
  if (*kind == "main" && here == comparable_path(std::string(home) + "/.quillbox-agent")) {
    return unexpected(std::string(
        "--vault-kind main is refused on the canonical agent vault (~/.quillbox-agent)"));
  }
  if (*kind == "agent" && here == comparable_path(std::string(home) + "/.quillbox")) {
    return unexpected(std::string(
        "--vault-kind agent is refused on the canonical main vault (~/.quillbox); use a separate "
        "vault such as ~/.quillbox-agent"));
  }
  return {};
}

// The positional directory or --vault, expanded and made absolute; else the resolved vault.
Result<std::string, std::string> init_vault_dir(const VaultSelection& selection,
                                                const tree::Init& args) {
  std::optional<std::string> given = args.vault_dir ? args.vault_dir : selection.vault;
  if (!given) return resolve_vault_path({std::nullopt, selection.profile});
  std::string path = TRY(expand_vault_path(*given));
  if (path.starts_with('/')) return path;
  auto cwd = real_file_ops().getcwd();
  if (!cwd)
    return unexpected("cannot determine current directory: " + IoError::from(cwd.error()).text());
  return clean_path_lexically(*cwd + "/" + path);
}

// "8h0m0s".
std::string session_maximum_text() {
  return format_go_duration(static_cast<GoDurationNanos>(kSessionDuration.seconds) * 1000000000);
}

bool is_regular_file_following(const std::string& path) {
  struct stat st {};
  return real_file_ops().stat(path, st) && S_ISREG(st.st_mode);
}

core::Config initial_config(std::string_view vault_dir) {
  core::Config config = core::default_config(utf8_lossy(vault_dir));
  config.default_agent = "cli";
  core::AgentProfile cli;
  cli.allowed_paths = {"*"};
  cli.can_write = true;
  config.agents = {{"cli", std::move(cli)}};
  core::GitConfig git;
  git.auto_pull = false;
  git.auto_pull_interval = {};
  config.git = std::move(git);
  core::VaultConfig vault;
  vault.scrypt_work_factor = 0;
  // The identity is sealed with Argon2id below; the doctor and migrate kdf read this as that.
  vault.format_version = 2;
  config.vault = std::move(vault);
  return config;
}

Result<crypto::IdentityList, std::string> generate_identity(bool hybrid) {
  auto identity =
      crypto::generate_identity(hybrid ? crypto::KeyKind::kHybrid : crypto::KeyKind::kX25519);
  if (!identity) {
    return unexpected("generate identity: " +
                      std::string(crypto::primitive_error_text(identity.error())));
  }
  return crypto::IdentityList(std::move(*identity));
}

// The files made under the lock; a failed identity write takes "config.yaml" and the empty
// "entries" back out.
Result<crypto::IdentityList, std::string> write_vault_files_locked(
    const std::string& vault_dir, const SecretString& passphrase, bool hybrid,
    const std::optional<std::string>& config_override) {
  FileOps& ops = real_file_ops();
  std::string entries = vault_file(vault_dir, "entries");
  if (auto made = ensure_private_dir(entries, ops); !made) {
    return unexpected("create vault dir: " + go_style_io_error(made.error()));
  }
  std::string config_path = vault_file(vault_dir, "config.yaml");
  std::string config_text =
      config_override ? *config_override : core::render_config_yaml(initial_config(vault_dir));
  if (auto written = write_file_atomic(config_path, config_text, ops); !written) {
    return unexpected("write config: " + written.error().text());
  }
  crypto::IdentityList identity = TRY(generate_identity(hybrid));
  crypto::Passphrase key(as_bytes(passphrase.view()));
  auto sealed = crypto::seal_identity(identity, key, crypto::kDefaultArgon2idParams);
  if (!sealed) return unexpected("save identity: " + std::string(sealed.error().message()));
  if (auto written =
          write_file_atomic(vault_file(vault_dir, "identity.age"), as_text(*sealed), ops);
      !written) {
    (void)ops.unlink(config_path);
    (void)ops.unlinkat(AT_FDCWD, entries, AT_REMOVEDIR);
    return unexpected("save identity: " + written.error().text());
  }
  if (auto marked = store::mark_vault_created(vault_dir, ops); !marked) {
    return unexpected(wrap_marker_write_error(marked.error().display()));
  }
  return identity;
}

CommandResult init_vault(const VaultSelection& selection, const tree::Init& args, bool quiet) {
  bool hybrid = TRY(wants_hybrid(args.recipient_type));
  TRY(check_init_auth(args.auth));
  std::string vault_dir = TRY(init_vault_dir(selection, args));
  TRY(check_vault_kind_path(process_environment().get("HOME").value_or(""), vault_dir,
                            args.vault_kind));
  if (is_regular_file_following(vault_file(vault_dir, "config.yaml"))) {
    return unexpected(already_initialized(vault_dir));
  }
  SecretString passphrase = TRY(read_init_passphrase());
  if (passphrase.size() < kMinPassphraseBytes) return unexpected(std::string(kShortPassphrase));
  crypto::IdentityList identity = TRY(write_initial_vault_files(vault_dir, passphrase, hybrid));

  auto repo = sync::init_vault_git_repo(vault_dir, sync::system_git_runner());
  if (!repo) return unexpected("cannot initialize git: " + repo.error().display());
  if (auto ignored = sync::write_vault_gitignore(*repo); !ignored) {
    return unexpected("cannot create .gitignore: " + ignored.error().display());
  }
  if (!quiet) {
    write_stdout("Vault initialized at " + vault_dir +
                 "\nPublic key: " + crypto::identity_to_recipient(identity) + "\n");
  }
  return {};
}

// --- unlock and lock ---

Result<std::string, CommandError> initialized_vault(const VaultSelection& selection) {
  std::string vault_dir = TRY(resolve_vault_path(selection));
  TRY(require_initialized_vault(vault_dir));
  return vault_dir;
}

// A ttl of zero or less counts as none.
Result<bool, std::string> ttl_given(const std::optional<std::string>& ttl) {
  if (!ttl) return false;
  auto nanos = parse_go_duration(*ttl);
  if (!nanos) return unexpected("invalid ttl " + *ttl);
  return *nanos > 0;
}

Result<std::string, std::string> read_whole(const std::string& path, std::string_view label) {
  auto bytes = read_file_bounded(path, kNoLimit);
  if (!bytes) return unexpected(std::string(label) + ": " + bytes.error().text());
  if (!*bytes)
    return unexpected(std::string(label) + ": " + go_style_io_error(IoError::from_errno(ENOENT)));
  return std::move(**bytes);
}

// The refusal of a command that needs the unlock session: status 4 with the Touch ID hint.
CommandError session_refusal(std::string message) {
  CommandError error = CommandError::general(std::move(message), 4);
  error.hint = std::string(kTouchIdUnlockHint);
  return error;
}

CommandResult check_session(const std::string& vault_dir, CommandKeyring& keyring) {
  const std::string no_session = "no active session: vault locked";
  if (!is_valid_utf8(vault_dir)) return unexpected(session_refusal(no_session));
  bool live = !keyring.sessions->session_status(vault_dir) ||
              !keyring.sessions->identity_cache_status(vault_dir);
  if (!live) return unexpected(session_refusal(no_session));
  write_stderr("Session active\n");
  return {};
}

// The wrap key of the session an unlock is about to save, prepared on a thread of its own. A new
// key that the unlock never uses (it failed) is removed again when this goes.
class WrapKeyInAdvance {
 public:
  WrapKeyInAdvance(core::SessionCache& sessions, std::string_view vault)
      : sessions_(sessions), vault_(vault) {
    try {
      pending_ =
          std::async(std::launch::async, [this] { return sessions_.prepare_wrap_key(vault_); });
    } catch (const std::system_error&) {
      // No thread to spare: prepared when it is taken.
    }
  }
  WrapKeyInAdvance(const WrapKeyInAdvance&) = delete;
  WrapKeyInAdvance& operator=(const WrapKeyInAdvance&) = delete;
  ~WrapKeyInAdvance() {
    if (pending_.valid()) {
      auto unused = pending_.get();
      if (unused && unused->created) (void)sessions_.remove_wrap_key(vault_);
    }
  }

  Result<core::SessionCache::WrapKey, core::SessionError> take() {
    if (!pending_.valid()) return sessions_.prepare_wrap_key(vault_);
    return pending_.get();
  }

 private:
  core::SessionCache& sessions_;
  std::string vault_;
  std::future<Result<core::SessionCache::WrapKey, core::SessionError>> pending_;
};

// The keyring's connection and encrypted session, made on a thread of its own while the command
// reads its files and the passphrase; waited for when this goes.
class KeyringInAdvance {
 public:
  explicit KeyringInAdvance(const std::shared_ptr<platform::FallbackKeyring>& keyring) {
    try {
      pending_ = std::async(std::launch::async, [keyring] { keyring->prepare(); });
    } catch (const std::system_error&) {
      // No thread to spare: the first keyring call makes the connection.
    }
  }
  KeyringInAdvance(const KeyringInAdvance&) = delete;
  KeyringInAdvance& operator=(const KeyringInAdvance&) = delete;
  ~KeyringInAdvance() = default;

 private:
  std::future<void> pending_;
};

CommandResult unlock_vault(const VaultSelection& selection, const tree::Unlock& args) {
  std::string vault_dir = TRY(initialized_vault(selection));
  CommandKeyring keyring = open_command_keyring();
  bool ttl = TRY(ttl_given(args.ttl));
  if (args.check) return check_session(vault_dir, keyring);
  if (sync::is_hardened_vault(vault_dir)) return unexpected(make_hardened_vault_refusal());
  KeyringInAdvance connecting(keyring.handle);

  CommandVaultPrompts prompts(keyring);
  sync::VaultConfigFile config =
      TRY_MAP(sync::load_vault_config_yaml(vault_dir, true, &prompts), command_error_from_open);
  if (ttl) {
    write_stderr("note: the session maximum is fixed at " + session_maximum_text() +
                 " with no idle lock (D8); --ttl is ignored\n");
  }
  if (!config.exists) {
    // Gone since the vault was found initialised.
    if (auto gone = core::load_config(vault_file(vault_dir, "config.yaml")); !gone) {
      return unexpected("load config: " + gone.error().message());
    }
  }
  const std::string& config_text = config.raw;
  std::string identity_file =
      TRY(read_whole(vault_file(vault_dir, "identity.age"), "read identity"));

  SessionPassphrase obtained =
      TRY_MAP(obtain_session_passphrase(config_text,
                                        config.config.auth_method == core::AuthMethod::kTouchId,
                                        config.config.use_touch_id, vault_dir, keyring, true),
              command_error_from_open);
  crypto::Passphrase passphrase(as_bytes(obtained.passphrase.view()));
  // The session's wrap key is looked up, or made and stored, while the passphrase's key is
  // derived: the keyring's answer and its write of a new item no longer wait for Argon2.
  WrapKeyInAdvance wrap_key(*keyring.sessions, vault_dir);
  auto identities = sync::unlock_vault_identity(vault_dir, as_bytes(identity_file), passphrase);
  secure_wipe(identity_file.data(), identity_file.size());
  if (!identities) return unexpected("open vault: " + identities.error());
  if (auto opened = sync::open_store_migrating_legacy(vault_dir, *identities, config_text);
      !opened) {
    return unexpected("open vault: " + opened.error());
  }
  if (!is_valid_utf8(vault_dir)) return unexpected(std::string(kVaultPathNotUtf8));
  auto key = wrap_key.take();
  if (!key) return unexpected("save session: " + key.error().message());
  SecretString identity_text = crypto::identity_secret_string(*identities);
  if (auto saved = keyring.sessions->save_session_and_identity(
          vault_dir, key->key.span(), passphrase.bytes(), as_bytes(identity_text.view()),
          kSessionDuration, kSessionDuration);
      !saved) {
    return unexpected("save session: " + saved.error().message());
  }
  if (!describe_session_cache_backend(keyring).persistent) {
    return unexpected(session_refusal(
        "session cache is memory-only; 'quillbox unlock' cannot unlock future serve processes. "
        "Start serve with QUILLBOX_PASSPHRASE or run a Secret Service keyring (GNOME Keyring or "
        "KWallet) in this session"));
  }
  write_stderr("Vault unlocked (session TTL: " + session_maximum_text() + ", idle lock: none)\n");
  return {};
}

CommandResult lock_vault(const VaultSelection& selection, bool quiet) {
  std::string vault_dir = TRY(initialized_vault(selection));
  CommandKeyring keyring = open_command_keyring();
  if (!is_valid_utf8(vault_dir)) return unexpected(std::string(kVaultPathNotUtf8));
  if (auto cleared = keyring.sessions->clear_session(vault_dir); !cleared) {
    return unexpected("cannot clear session: " + cleared.error().message());
  }
  if (!quiet) write_stderr("Vault locked\n");
  return {};
}

}  // namespace

Result<SecretString, std::string> read_init_passphrase(const Environment& env) {
  if (auto value = env.get("QUILLBOX_PASSPHRASE");
      value && !value->empty() && is_valid_utf8(*value)) {
    auto allow = env.get("QUILLBOX_ALLOW_ENV_PASSPHRASE");
    SecretString passphrase{std::string_view(*value)};
    secure_wipe(value->data(), value->size());
    if (allow && (*allow == "1" || *allow == "yes" || *allow == "true")) return passphrase;
    return unexpected(std::string(
        "environment passphrase is disabled; opt in with QUILLBOX_ALLOW_ENV_PASSPHRASE=1"));
  }
  SecretString passphrase = TRY(read_prompt_line("Enter passphrase: ", true, env));
  // Typed unseen on a terminal, one slip would lock the owner out of the new vault.
  if (isatty(STDIN_FILENO) == 0) return passphrase;
  auto again = read_prompt_line("Confirm passphrase: ", true, env);
  if (!again) return unexpected("cannot read confirmation: " + again.error());
  if (again->view() != passphrase.view()) {
    return unexpected(std::string("passphrases do not match"));
  }
  return passphrase;
}

Result<CreatedVaultDirectory, std::string> create_vault_directory(const std::string& path) {
  if (auto made = create_dirs_nofollow(path, kPrivateDirMode); !made) {
    return unexpected("create vault dir: create vault directory: mkdir " +
                      utf8_lossy(made.error().path) + ": " + made.error().message);
  }
  auto locked = store::acquire_vault_lock_at(path);
  if (!locked) return unexpected("cannot lock the vault: " + locked.error().display());
  store::VaultLayoutFiles present = store::detect_vault_layout_files(path);
  if (present.identity || present.config || present.manifest || present.recipients ||
      present.entries) {
    (void)store::release_vault_lock(std::move(locked->second));
    return unexpected(already_initialized(path));
  }
  return CreatedVaultDirectory{std::move(locked->second), path};
}

Result<crypto::IdentityList, std::string> write_initial_vault_files(
    const std::string& vault_dir, const SecretString& passphrase, bool hybrid,
    const std::optional<std::string>& config_text) {
  CreatedVaultDirectory created = TRY(create_vault_directory(vault_dir));
  auto identity = write_vault_files_locked(vault_dir, passphrase, hybrid, config_text);
  (void)store::release_vault_lock(std::move(created.lock));
  return identity;
}

std::uint8_t run_init_command(const VaultSelection& selection, const tree::Init& args, bool quiet) {
  return exit_code_from_result(init_vault(selection, args, quiet));
}

std::uint8_t run_unlock_command(const VaultSelection& selection, const tree::Unlock& args) {
  return exit_code_for_session_result(unlock_vault(selection, args), true, 3);
}

std::uint8_t run_lock_command(const VaultSelection& selection, bool quiet) {
  return exit_code_for_session_result(lock_vault(selection, quiet), false, 3);
}

}  // namespace quillbox::cli
