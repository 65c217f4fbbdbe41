// Whole age v1 files in memory: sealing a plaintext to recipients, opening a file with the
// vault's identities. Every file passes the strict header profile before it is parsed, and a
// caller can bound the plaintext it is willing to receive.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/age/format.hpp"
#include "crypto/age/header_profile.hpp"
#include "crypto/age/identities.hpp"
#include "crypto/age/stanza.hpp"
#include "crypto/crypto_error.hpp"
#include "crypto/random.hpp"

namespace quillbox::crypto {

// The plaintext limit of entry files and the manifest.
inline constexpr std::size_t kEntryPlaintextLimit = 16777216;

// Seals plaintext to every recipient. All recipients must be of one kind.
Result<Bytes, CryptoError> encrypt_to_recipients(ByteView plaintext,
                                                 std::span<const Recipient> recipients,
                                                 RandomSource& random = system_random());
// The same into out (Bytes or SecretBytes), replacing its contents and reusing its storage: a
// buffer that held a plaintext can carry the file out, and is wiped when it goes.
template <class Buffer>
Result<void, CryptoError> encrypt_to_recipients_into(ByteView plaintext,
                                                     std::span<const Recipient> recipients,
                                                     Buffer& out,
                                                     RandomSource& random = system_random());

// The encryptor core over recipient objects: a random file key sealed into each object's
// stanzas, the header MAC, the payload nonce and the STREAM payload, in one buffer.
Result<Bytes, CryptoError> age_encrypt_stream(
    ByteView plaintext, std::span<const std::unique_ptr<age::StanzaRecipient>> recipients,
    RandomSource& random = system_random());

Result<SecretBytes, CryptoError> decrypt_age(ByteView ciphertext, const IdentityList& identities);
// As decrypt_age, refusing a plaintext longer than limit bytes.
Result<SecretBytes, CryptoError> decrypt_age_limited(ByteView ciphertext,
                                                     const IdentityList& identities,
                                                     std::size_t limit);
// As decrypt_age_limited (no limit when none is given) into out, whose storage is reused when it
// is large enough; its earlier contents are overwritten or wiped, and it is empty on failure.
Result<void, CryptoError> decrypt_age_into(ByteView ciphertext, const IdentityList& identities,
                                           SecretBytes& out,
                                           std::optional<std::size_t> limit = std::nullopt);

namespace age {

// Asks the identities in order for the file key (the first that finds one decides), then checks
// the header MAC under it. An identity's error is returned as it is; no file key or a wrong
// MAC is "decryption failed".
Result<SecretBytes, CryptoError> unwrap_file_key(
    const ParsedFile& file, std::span<const std::unique_ptr<StanzaIdentity>> identities);

}  // namespace age
}  // namespace quillbox::crypto
