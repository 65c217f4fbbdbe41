// X25519 key agreement (RFC 7748).
#pragma once

#include <array>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/primitive_error.hpp"
#include "crypto/random.hpp"

namespace quillbox::crypto {

inline constexpr std::size_t kX25519KeySize = 32;
using X25519PublicKey = std::array<std::uint8_t, kX25519KeySize>;

struct X25519KeyPair {
  SecretBytes secret;  // 32-byte scalar
  X25519PublicKey public_key;
};

Result<X25519KeyPair, PrimitiveError> x25519_generate(RandomSource& random);
Result<X25519PublicKey, PrimitiveError> x25519_public_key(ByteView secret);
// The shared secret; kZeroSharedSecret when the peer's point has small order.
Result<SecretBytes, PrimitiveError> x25519(ByteView secret, ByteView peer_public);
// The same for a secret whose public key the caller already holds (it must be the one derived
// from the secret): twice as fast, as the public key is not derived again.
Result<SecretBytes, PrimitiveError> x25519(ByteView secret, ByteView own_public,
                                           ByteView peer_public);

}  // namespace quillbox::crypto
