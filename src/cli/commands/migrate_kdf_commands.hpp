// `migrate kdf`: re-seals "identity.age" without changing the key inside. A scrypt identity is
// sealed again with Argon2id under the configured parameters; an identity (or a configuration)
// beyond the current Argon2 resource policy is moved to the policy's fixed parameters under the
// vault lock. Every path keeps the previous identity as "identity.age.bak".
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "cli/frame/vault_paths.hpp"
#include "crypto/age/argon2id_admission.hpp"
#include "crypto/age/identities.hpp"
#include "yaml/value.hpp"

namespace quillbox::cli {

enum class IdentityKdfKind : std::uint8_t { kArgon2id, kScrypt, kHistoricalArgon2, kUndetermined };

// "identity.age" and "config.yaml" (nothing without one) as the command read them, once, with
// the state of each file before it was read: a change made while the command asked for the
// passphrase or a confirmation is caught before either file is replaced.
struct KdfVaultFiles {
  std::string dir;
  std::string identity;
  std::optional<std::string> config;
  struct stat identity_state {};
  struct stat config_state {};
};
// "read vault identity ({path}): {}" when "identity.age" cannot be read or is missing.
Result<KdfVaultFiles, std::string> read_kdf_vault_files(const std::string& vault_dir);
// "identity or config changed during KDF migration" unless both are as they were read.
Result<void, std::string> check_kdf_vault_files_unchanged(const KdfVaultFiles& files);

Result<IdentityKdfKind, std::string> classify_identity_kdf(const KdfVaultFiles& files);

// A configured Argon2id parameter under `vault`: the default when absent or 0, else a value in
// [min, max]; "vault.{} must be an integer", "invalid vault.{}: {} (expected {}..={})".
Result<std::int64_t, std::string> check_kdf_param_bounds(const yaml::Value& vault,
                                                         std::string_view key, std::int64_t min,
                                                         std::int64_t max, std::int64_t fallback);

// What the scrypt path writes back to "config.yaml" (nothing without the file) and the
// parameters it seals with.
struct KdfConfig {
  std::optional<std::string> text;
  crypto::Argon2idParams params = crypto::kDefaultArgon2idParams;
};
Result<KdfConfig, std::string> render_kdf_config(const std::string& config_path);
// The same from the text read (nothing without the file).
Result<KdfConfig, std::string> render_kdf_config_text(const std::optional<std::string>& text);

enum class KdfReseal : std::uint8_t { kMigrated, kAlreadyArgon2id, kUndetermined };
// `identities` are those unlocked from files.identity.
Result<KdfReseal, std::string> reencrypt_identity_argon2id(const KdfVaultFiles& files,
                                                           const crypto::IdentityList& identities,
                                                           const crypto::Passphrase& passphrase);

// Writes bytes to target unless a file is there already: an equal one is kept, a different one
// refused ("existing KDF migration backup differs; preserve it before retrying").
Result<void, std::string> write_kdf_backup(const std::string& target, std::string_view bytes);

// The resource-policy migration, under the vault lock.
Result<void, std::string> run_kdf_policy_migration(const std::string& vault_dir,
                                                   const crypto::Passphrase& passphrase);

// The body of `migrate kdf`; the exit status.
std::uint8_t run_migrate_kdf(const VaultSelection& selection, bool yes, bool allow_legacy_kdf);

}  // namespace quillbox::cli
