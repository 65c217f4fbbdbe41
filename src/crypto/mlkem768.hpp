// ML-KEM-768, the module-lattice key-encapsulation mechanism of FIPS 203.
//
// Deterministic at its edges: key generation takes the 64-byte seed d || z and encapsulation its
// 32-byte message m, so that the hybrid KEM above it and the test vectors control all randomness.
// Work on secret values is constant time: no branch or table index depends on a secret, and
// decapsulation compares and selects its result without branching (implicit rejection).
#pragma once

#include <cstddef>
#include <memory>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/primitive_error.hpp"

namespace quillbox::crypto {

inline constexpr std::size_t kMlKem768SeedSize = 64;  // d || z
inline constexpr std::size_t kMlKem768MessageSize = 32;
inline constexpr std::size_t kMlKem768EncapsulationKeySize = 1184;
inline constexpr std::size_t kMlKem768DecapsulationKeySize = 2400;
inline constexpr std::size_t kMlKem768CiphertextSize = 1088;
inline constexpr std::size_t kMlKem768SharedSecretSize = 32;

struct MlKem768Encapsulation {
  Bytes ciphertext;           // 1088 bytes
  SecretBytes shared_secret;  // 32 bytes
};

// A private key held expanded, for repeated decapsulation: the secret vector and the public
// matrix are derived once, and the memory is wiped when the key is released.
class MlKem768PrivateKey {
 public:
  // ML-KEM.KeyGen_internal(d, z). kInvalidInput when the seed is not 64 bytes.
  static Result<MlKem768PrivateKey, PrimitiveError> generate(ByteView seed);
  ~MlKem768PrivateKey();
  MlKem768PrivateKey(MlKem768PrivateKey&&) noexcept;
  MlKem768PrivateKey& operator=(MlKem768PrivateKey&&) noexcept;

  ByteView encapsulation_key() const;
  // The standard's 2400-byte encoding dk.
  SecretBytes decapsulation_key() const;

  // ML-KEM.Decaps_internal. kInvalidInput for a ciphertext of the wrong length; a ciphertext
  // that does not re-encrypt to itself yields the implicit-rejection secret, never an error.
  Result<SecretBytes, PrimitiveError> decapsulate(ByteView ciphertext) const;

 private:
  struct State;
  MlKem768PrivateKey();
  std::unique_ptr<State> state_;
};

// The import check of an encapsulation key: the right length and every coefficient below q.
bool mlkem768_encapsulation_key_valid(ByteView encapsulation_key);

// ML-KEM.Encaps_internal(ek, m). kInvalidInput when the key fails the import check or m is not
// 32 bytes.
Result<MlKem768Encapsulation, PrimitiveError> mlkem768_encapsulate(ByteView encapsulation_key,
                                                                   ByteView message);

}  // namespace quillbox::crypto
