// HPKE (RFC 9180) in base mode, single shot, with HKDF-SHA-256 and ChaCha20-Poly1305.
//
// The KEM runs outside: the caller passes the KEM's id, which enters the suite id, and the
// shared secret its encapsulation produced. Only the first message of a context is sealed, so
// the nonce is the base nonce itself.
#pragma once

#include <cstdint>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/primitive_error.hpp"

namespace quillbox::crypto {

Result<Bytes, PrimitiveError> hpke_seal_base(std::uint16_t kem_id, ByteView shared_secret,
                                             ByteView info, ByteView plaintext, ByteView aad = {});

// kAuthentication when the ciphertext does not open under the derived key.
Result<SecretBytes, PrimitiveError> hpke_open_base(std::uint16_t kem_id, ByteView shared_secret,
                                                   ByteView info, ByteView ciphertext,
                                                   ByteView aad = {});

}  // namespace quillbox::crypto
