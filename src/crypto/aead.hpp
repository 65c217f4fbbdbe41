// Authenticated encryption: ChaCha20-Poly1305 (RFC 8439) and AES-256-GCM, each with a 12-byte
// nonce and a 16-byte tag appended to the ciphertext.
//
// An Aead object holds one key and reuses its cipher context across calls, which matters for
// the age payload: a file is sealed as many 64 KiB chunks under one key.
#pragma once

#include <memory>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/primitive_error.hpp"

namespace quillbox::crypto {

inline constexpr std::size_t kAeadKeySize = 32;
inline constexpr std::size_t kAeadNonceSize = 12;
inline constexpr std::size_t kAeadTagSize = 16;

enum class AeadAlgorithm { kChaCha20Poly1305, kAes256Gcm };

class Aead {
 public:
  // The key must be 32 bytes.
  static Result<Aead, PrimitiveError> create(AeadAlgorithm algorithm, ByteView key);
  ~Aead();
  Aead(Aead&&) noexcept;
  Aead& operator=(Aead&&) noexcept;

  // Writes plaintext.size() + 16 bytes to out.
  Result<void, PrimitiveError> seal(ByteView nonce, ByteView plaintext, ByteView aad,
                                    std::span<std::uint8_t> out);
  Result<Bytes, PrimitiveError> seal(ByteView nonce, ByteView plaintext, ByteView aad = {});
  // Writes ciphertext.size() - 16 bytes to out; kAuthentication when the tag does not verify
  // (out is then wiped).
  Result<void, PrimitiveError> open(ByteView nonce, ByteView ciphertext, ByteView aad,
                                    std::span<std::uint8_t> out);
  Result<SecretBytes, PrimitiveError> open(ByteView nonce, ByteView ciphertext, ByteView aad = {});

 private:
  struct State;
  explicit Aead(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quillbox::crypto
