// Loading the vault's identity from "identity.age" and a passphrase, with the error texts the
// earlier tool printed: the Argon2id envelope's own failures (or zero-key recovery), and for
// every other file the first header rule it breaks in the words of Go's age library. The unlock
// command, the passphrase rotation, the opening of a vault and the migrations use it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "crypto/age/identities.hpp"
#include "store/identity/zero_key_recovery.hpp"

namespace quillbox::store {

// What follows a successful unlock: the identities the earlier layouts kept beside the file are
// added (the migrations' legacy loader); by default the identities pass unchanged.
using LegacyIdentityLoader = std::function<Result<crypto::IdentityList, std::string>(
    std::string_view vault_dir, crypto::IdentityList identities,
    const crypto::Passphrase& passphrase)>;

struct IdentityLoading {
  LegacyIdentityLoader legacy;
  ZeroKeyRecoveryServices recovery{};
};

// The identities, or "passphrase is empty", "load identity: incorrect passphrase" (an Argon2id
// file that neither the passphrase nor its zero key opens), "load identity: {}", "load identity:
// decryption failed: {}". The passphrase copy made here is wiped on every path.
Result<crypto::IdentityList, std::string> parse_age_identity_file(
    std::string_view vault_dir, ByteView identity_file, const crypto::Passphrase& passphrase,
    const IdentityLoading& loading = {});

// The path with links and relative parts resolved, or the path itself when that fails; bytes
// that are not UTF-8 become U+FFFD. Keyring item names of a vault are formed from it.
std::string canonicalize_or_keep(std::string_view path);

}  // namespace quillbox::store
