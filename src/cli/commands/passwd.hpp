// `auth rotate-passphrase`: changes the vault's passphrase. The current passphrase is proven
// against "identity.age" first; "identity.age" is then replaced atomically under the new one
// (scrypt, work factor 18), so from that moment the new passphrase is the vault's. By default
// every entry is re-encrypted afterwards (crash-safe through the re-encryption journal); then
// the session, "config.yaml" (vault.last_rotated), the git repository and the audit log are
// brought up to date, each of which only warns except the configuration.
#pragma once

#include <cstdint>

#include "cli/frame/vault_paths.hpp"

namespace quillbox::cli {

std::uint8_t run_rotate_passphrase_command(const VaultSelection& selection, bool reencrypt,
                                           bool yes, bool quiet);

}  // namespace quillbox::cli
