// The vault's life cycle on the command line: `init` makes a vault from nothing, `unlock` proves
// the passphrase and keeps an unlock session in the keyring, `lock` removes it.
//
// Init creates, in order: the directory (no link followed, mode 0700), ".lock", "entries",
// "config.yaml", "identity.age" (the new identity sealed with the passphrase through Argon2id),
// the generation marker, then the git repository and its ".gitignore". The existence check and
// every file up to the marker happen under the vault lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/environment.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "cli/frame/vault_paths.hpp"
#include "cli/tree/records.hpp"
#include "crypto/age/identities.hpp"
#include "store/vault/vault_lock.hpp"

namespace quillbox::cli {

inline constexpr std::size_t kMinPassphraseBytes = 12;
inline constexpr std::string_view kShortPassphrase = "passphrase must be at least 12 characters";

// `init`; every failure is "Error: {}" on standard error and status 1.
std::uint8_t run_init_command(const VaultSelection& selection, const tree::Init& args, bool quiet);

// The passphrase of a new vault: QUILLBOX_PASSPHRASE when set (non-empty UTF-8) and
// QUILLBOX_ALLOW_ENV_PASSPHRASE is "1", "yes" or "true" (refused otherwise: the vault has no
// configuration yet to allow it); else the "Enter passphrase: " prompt.
Result<SecretString, std::string> read_init_passphrase(
    const Environment& env = process_environment());

struct CreatedVaultDirectory {
  store::VaultLock lock;
  std::string path;
};
// Makes the directory and takes its lock, refusing one that already holds vault files ("vault
// already initialized at {}"). The setup wizard relies on the same refusal.
Result<CreatedVaultDirectory, std::string> create_vault_directory(const std::string& path);

// "entries", "config.yaml", "identity.age" and the generation marker under the vault lock; the
// new identity (hybrid, or X25519). `config_text` replaces init's configuration.
Result<crypto::IdentityList, std::string> write_initial_vault_files(
    const std::string& vault_dir, const SecretString& passphrase, bool hybrid,
    const std::optional<std::string>& config_text = std::nullopt);

// `unlock` (status through exit_code_for_session_result, session hints, mode 3).
std::uint8_t run_unlock_command(const VaultSelection& selection, const tree::Unlock& args);

// `lock`.
std::uint8_t run_lock_command(const VaultSelection& selection, bool quiet);

}  // namespace quillbox::cli
