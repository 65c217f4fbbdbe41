// Share grant IDs and their signatures. A new grant's ID is its 16-byte nonce in hexadecimal;
// when the vault's grant signing key is at hand, the ID also carries an HMAC-SHA-256 over the
// grant's essential fields, and the grant keeps its nonce so the signature can be recomputed.
// The key lives in the system keyring, one item per vault, as hexadecimal text.
//
// The signed payload is one line of JSON with Go's HTML-safe string escapes, members in this
// order: from_agent, to_agent, secret_path, secret_field (only when not empty), created_at (in
// canonical form), nonce. It covers neither the status nor the later times.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "core/keyring.hpp"
#include "crypto/random.hpp"
#include "store/registries/share_store.hpp"
#include "store/store_error.hpp"

namespace quillbox::store {

inline constexpr std::size_t kGrantNonceSize = 16;
inline constexpr std::size_t kGrantSigningKeySize = 32;
using GrantNonce = std::array<std::uint8_t, kGrantNonceSize>;

// The keyring item of a vault's key: "orvanel|grant-signing-key:" followed by the vault root.
// The keyring splits the name at "|" into service and account.
inline constexpr std::string_view kGrantKeyService = "orvanel";
inline constexpr std::string_view kGrantKeyAccountPrefix = "grant-signing-key:";

// The payload signed for a grant with the nonce text.
std::string build_grant_signing_payload(const ShareGrant& grant, std::string_view nonce_text);

// Sets the new grant's ID and nonce: without a key (none, or zero bytes) the ID is the nonce's
// hexadecimal text and the nonce member stays empty; with one the nonce member is that text and
// the ID is the text, ":" and the signature's 64 hexadecimal digits.
void sign_share_grant(ShareGrant& grant, const GrantNonce& nonce, const SecretBytes* key);

// The keyring item name, or the plain messages "grant key path is not valid UTF-8"
// and "grant key path contains a reserved separator".
Result<std::string, StoreError> grant_signing_key_name(std::string_view vault_root);

// The vault's key from the keyring, made and stored when the item is missing, unreadable or not
// hexadecimal (32 random bytes as 64 lower-case digits). Hexadecimal of any length, upper case
// included, is used as it is; an empty text is a key of zero bytes, which leaves grants unsigned.
// Failures, as plain messages: "grant key directory does not exist", the two of
// grant_signing_key_name, "generate grant signing key: {}", "store grant signing key: {}".
Result<SecretBytes, StoreError> load_grant_signing_key(
    std::string_view vault_root, core::KeyringBackend& keyring,
    crypto::RandomSource& random = crypto::system_random(), FileOps& ops = real_file_ops());

}  // namespace quillbox::store
