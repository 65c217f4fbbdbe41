// Message digests and extendable-output functions over OpenSSL's EVP layer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "base/bytes.hpp"

namespace quillbox::crypto {

enum class HashAlgorithm { kSha1, kSha256, kSha512, kSha3_256, kSha3_512 };

using Sha1Digest = std::array<std::uint8_t, 20>;
using Sha256Digest = std::array<std::uint8_t, 32>;
using Sha512Digest = std::array<std::uint8_t, 64>;

std::size_t digest_size(HashAlgorithm algorithm);
// The algorithm's name for OpenSSL's fetch ("SHA2-256").
const char* digest_name(HashAlgorithm algorithm);

Sha1Digest sha1(ByteView data);
Sha256Digest sha256(ByteView data);
Sha512Digest sha512(ByteView data);
std::array<std::uint8_t, 32> sha3_256(ByteView data);
std::array<std::uint8_t, 64> sha3_512(ByteView data);
Bytes digest(HashAlgorithm algorithm, ByteView data);

// SHAKE output is squeezed in one call: OpenSSL 3.0 restarts the sponge on a second squeeze.
void shake128(ByteView data, std::span<std::uint8_t> out);
void shake256(ByteView data, std::span<std::uint8_t> out);

// Incremental hashing, for inputs assembled from several parts.
class Hasher {
 public:
  explicit Hasher(HashAlgorithm algorithm);
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;

  Hasher& update(ByteView data);
  // Writes the digest into out (digest_size bytes) and leaves the hasher unusable.
  void finish(std::span<std::uint8_t> out);
  Bytes finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
  HashAlgorithm algorithm_;
};

// Streams SHA-256 over parts, the common case.
class Sha256 {
 public:
  Sha256() : hasher_(HashAlgorithm::kSha256) {}
  Sha256& update(ByteView data) {
    hasher_.update(data);
    return *this;
  }
  Sha256Digest finish() {
    Sha256Digest out;
    hasher_.finish(out);
    return out;
  }

 private:
  Hasher hasher_;
};

}  // namespace quillbox::crypto
