// The hybrid KEM mlkem768x25519: ML-KEM-768 and X25519 combined with SHA3-256, so that a
// secret stays safe while either of the two holds.
//
// The private key is a 32-byte seed; SHAKE256 expands it into the ML-KEM seed d || z and the
// X25519 scalar. The public key is the ML-KEM encapsulation key followed by the X25519 public
// key, the ciphertext the ML-KEM ciphertext followed by the ephemeral X25519 share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/mlkem768.hpp"
#include "crypto/primitive_error.hpp"
#include "crypto/random.hpp"

namespace quillbox::crypto {

inline constexpr std::size_t kMlKem768X25519SeedSize = 32;
inline constexpr std::size_t kMlKem768X25519PublicKeySize = 1216;
inline constexpr std::size_t kMlKem768X25519CiphertextSize = 1120;
inline constexpr std::size_t kMlKem768X25519SharedSecretSize = 32;
inline constexpr std::size_t kMlKem768X25519EncapsulationSeedSize = 64;
// The KEM's identifier in HPKE suite ids.
inline constexpr std::uint16_t kMlKem768X25519HpkeKemId = 0x647a;

struct MlKem768X25519Encapsulation {
  Bytes ciphertext;           // 1120 bytes
  SecretBytes shared_secret;  // 32 bytes
};

// A private key expanded from its seed once, for repeated decapsulation.
class MlKem768X25519PrivateKey {
 public:
  // kInvalidInput when the seed is not 32 bytes.
  static Result<MlKem768X25519PrivateKey, PrimitiveError> from_seed(ByteView seed);

  ByteView seed() const { return seed_.span(); }
  ByteView public_key() const { return public_key_; }

  // kInvalidInput for a ciphertext of the wrong length, kZeroSharedSecret when its X25519
  // share has small order. A damaged ML-KEM ciphertext yields a wrong secret, not an error.
  Result<SecretBytes, PrimitiveError> decapsulate(ByteView ciphertext) const;

 private:
  MlKem768X25519PrivateKey(SecretBytes seed, MlKem768PrivateKey mlkem, SecretBytes x25519_secret,
                           Bytes public_key)
      : seed_(std::move(seed)),
        mlkem_(std::move(mlkem)),
        x25519_secret_(std::move(x25519_secret)),
        public_key_(std::move(public_key)) {}

  SecretBytes seed_;
  MlKem768PrivateKey mlkem_;
  SecretBytes x25519_secret_;
  Bytes public_key_;
};

// Whether a public key has the right length and a valid ML-KEM encapsulation key.
bool mlkem768x25519_public_key_valid(ByteView public_key);

// Encapsulates with 64 bytes of randomness: ML-KEM's message m, then the ephemeral X25519
// scalar. kInvalidInput for a malformed public key, kZeroSharedSecret when its X25519 key has
// small order.
Result<MlKem768X25519Encapsulation, PrimitiveError> mlkem768x25519_encapsulate(ByteView public_key,
                                                                               ByteView randomness);
Result<MlKem768X25519Encapsulation, PrimitiveError> mlkem768x25519_encapsulate(
    ByteView public_key, RandomSource& random);

}  // namespace quillbox::crypto
