// HMAC and HKDF (RFC 2104, RFC 5869).
#pragma once

#include <memory>

#include "base/bytes.hpp"
#include "base/secret.hpp"
#include "crypto/hash.hpp"

namespace quillbox::crypto {

Bytes hmac(HashAlgorithm algorithm, ByteView key, ByteView data);
Sha256Digest hmac_sha256(ByteView key, ByteView data);

// Incremental HMAC, for messages assembled from several fields.
class Hmac {
 public:
  Hmac(HashAlgorithm algorithm, ByteView key);
  ~Hmac();
  Hmac(Hmac&&) noexcept;
  Hmac& operator=(Hmac&&) noexcept;

  Hmac& update(ByteView data);
  Bytes finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// HKDF-SHA-256. extract gives the 32-byte pseudorandom key; expand stretches it to `length`
// bytes (at most 255 * 32).
SecretBytes hkdf_sha256_extract(ByteView salt, ByteView ikm);
SecretBytes hkdf_sha256_expand(ByteView prk, ByteView info, std::size_t length);
SecretBytes hkdf_sha256(ByteView ikm, ByteView salt, ByteView info, std::size_t length);

// Compares two byte strings in time that depends only on their lengths.
bool constant_time_equal(ByteView a, ByteView b);

}  // namespace quillbox::crypto
