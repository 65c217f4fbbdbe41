// The passphrase-protected identity file ("identity.age") and the passphrase envelopes behind
// it: an age file whose only stanza is argon2id (what this system writes) or scrypt (what the
// earlier tool and the pairing artifacts use), and whose plaintext is the identity's text form.
//
// Before any parsing, a passphrase envelope's header must end within 2 MiB, fit 16 KiB, have
// lines shorter than 1024 bytes and no more than 1024 stanzas.
#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/age/argon2id_admission.hpp"
#include "crypto/age/format.hpp"
#include "crypto/age/identities.hpp"
#include "crypto/crypto_error.hpp"
#include "crypto/random.hpp"

namespace quillbox::crypto {

inline constexpr std::uint8_t kDefaultScryptWorkFactor = 18;
inline constexpr std::uint8_t kMaxScryptWorkFactor = 22;
// The work factor of pairing artifacts.
inline constexpr std::uint8_t kPairingScryptWorkFactor = 14;

// Opens an identity file under the current Argon2id policy (or its scrypt stanza).
Result<IdentityList, CryptoError> unlock_identity(
    ByteView file, const Passphrase& passphrase,
    Argon2idBudget& budget = process_argon2id_budget());
// Opens an argon2id identity file under the legacy (historical) policy; used only by the
// key-derivation migration, which the user asks for explicitly.
Result<IdentityList, CryptoError> unlock_legacy_identity(
    ByteView file, const Passphrase& passphrase,
    Argon2idBudget& budget = process_argon2id_budget());

// New identity file content: the primary identity sealed with an argon2id stanza.
Result<Bytes, CryptoError> seal_identity(const IdentityList& identities,
                                         const Passphrase& passphrase, const Argon2idParams& params,
                                         RandomSource& random = system_random(),
                                         Argon2idBudget& budget = process_argon2id_budget());
// The primary identity sealed with a scrypt stanza; work factor 0 means 18.
Result<Bytes, CryptoError> encrypt_identity_with_passphrase(const IdentityList& identities,
                                                            const Passphrase& passphrase,
                                                            std::uint8_t work_factor,
                                                            RandomSource& random = system_random());

Result<Bytes, CryptoError> encrypt_with_argon2id_passphrase(
    ByteView plaintext, const Passphrase& passphrase, const Argon2idParams& params,
    RandomSource& random = system_random(), Argon2idBudget& budget = process_argon2id_budget());
Result<SecretBytes, CryptoError> decrypt_with_argon2id_passphrase(
    ByteView file, const Passphrase& passphrase, bool legacy,
    Argon2idBudget& budget = process_argon2id_budget());

// Work factor (log2 of the scrypt cost) 1 to 22.
Result<Bytes, CryptoError> encrypt_with_scrypt_passphrase(ByteView plaintext,
                                                          const Passphrase& passphrase,
                                                          std::uint8_t work_factor,
                                                          RandomSource& random = system_random());
// A stanza asking for more work than max_work_factor is refused before any key is derived.
Result<SecretBytes, CryptoError> decrypt_with_scrypt_passphrase(
    ByteView file, const Passphrase& passphrase,
    std::uint8_t max_work_factor = kMaxScryptWorkFactor);

// Whether an argon2id envelope's parameters are historical (true) or current (false); no key is
// derived.
Result<bool, CryptoError> classify_argon2id_envelope(ByteView file);

// The envelope header limits: nothing when the data meets them, else the failure to report
// ("malformed argon2id stanza" when the first over-long line is an argon2id stanza line,
// "malformed age envelope" otherwise).
std::optional<CryptoError> check_envelope_header_limits(ByteView data);

// Locates the envelope header within the first 2 MiB and parses exactly that header.
std::optional<age::ParsedFile> read_envelope_header(ByteView data);

}  // namespace quillbox::crypto
