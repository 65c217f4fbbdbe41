// Secrets derived from the vault's primary identity, and the zero-key recovery check.
//
// - The search-index seal: 12-byte random nonce || ChaCha20-Poly1305(index) under
//   HKDF-SHA-256(salt, identity text, "quillbox/search-index/v1") (SHA-256 of the identity text
//   when the salt is empty).
// - The identity-keyed digest: HMAC-SHA-256(SHA-256(identity text), data), lower-case hex; it
//   names pseudonymized entry files.
// - Zero-key recovery: an identity file sealed (argon2id) with a "zero key", n bytes of one
//   filler byte, opens only if the identity inside belongs to a recipient the vault's authority
//   records name.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "crypto/age/argon2id_admission.hpp"
#include "crypto/age/identities.hpp"
#include "crypto/crypto_error.hpp"
#include "crypto/random.hpp"

namespace quillbox::crypto {

Result<Bytes, CryptoError> encrypt_search_index(ByteView plaintext, const IdentityList& identities,
                                                ByteView salt,
                                                RandomSource& random = system_random());

// A 32-byte key for a file only this identity list may read back:
// HKDF-SHA-256(salt, the primary identity's text, then each extra's kind and key, label). Any
// change of the list, extras included, changes the key.
SecretBytes identity_list_key(const IdentityList& identities, ByteView salt,
                              std::string_view label);

// 64 lower-case hex digits; only the primary identity counts.
std::string identity_hmac(const IdentityList& identities, ByteView data);

struct ZeroKeyAuthorityRecord {
  std::optional<std::string> recipient;
  std::optional<std::string> fingerprint;  // display form, see recipient_fingerprint
};

inline constexpr std::size_t kMaxZeroKeyLength = 1024;

// Checks the records, then opens the envelope with the zero key of that length and accepts the
// identity only if a record names it.
Result<IdentityList, CryptoError> check_zero_key_authority(
    ByteView envelope, std::size_t zero_key_length, std::span<const ZeroKeyAuthorityRecord> records,
    Argon2idBudget& budget = process_argon2id_budget());

// The envelope's plaintext under the zero key of that length: "zero-key length is invalid",
// "zero-key recovery failed: decryption failed" when the zero key does not open it, or the
// admission, policy or stanza-shape error of the Argon2id stanza.
Result<SecretBytes, CryptoError> open_zero_key_envelope(
    ByteView envelope, std::size_t zero_key_length,
    Argon2idBudget& budget = process_argon2id_budget());

// The identity of a decrypted zero-key envelope, if the first record that names it exists.
Result<IdentityList, CryptoError> match_zero_key_identity(
    ByteView plaintext, std::span<const ZeroKeyAuthorityRecord> records);

}  // namespace quillbox::crypto
