#include "crypto/age/stream.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "crypto/aead.hpp"
#include "crypto/mac.hpp"

namespace quillbox::crypto::age {
namespace {

constexpr std::size_t kSealedChunkSize = kChunkSize + kChunkTagSize;

class ChunkNonce {
 public:
  // The counter is 88 bits; a file in memory cannot come near that, so 64 bits of it suffice.
  void set_counter(std::uint64_t counter) {
    for (int i = 0; i < 8; ++i) bytes_[10 - i] = static_cast<std::uint8_t>(counter >> (8 * i));
  }
  void set_last(bool last) { bytes_[11] = last ? 1 : 0; }
  ByteView view() const { return bytes_; }

 private:
  std::array<std::uint8_t, 12> bytes_{};
};

// Room for the whole file up front; a large new buffer is backed by huge pages (a SecretBytes
// asks for them itself).
void reserve(Bytes& out, std::size_t size) {
  if (out.capacity() >= size) return;
  out.reserve(size);
  advise_huge_pages(out.data() + out.size(), size - out.size());
}
void reserve(SecretBytes& out, std::size_t size) { out.reserve(size); }

// Within the capacity reserved up front: a SecretBytes exposes its new bytes as they are (the
// chunk's seal writes them all), Bytes zero-fills them.
void grow(Bytes& out, std::size_t size) { out.resize(size); }
void grow(SecretBytes& out, std::size_t size) { out.resize_for_overwrite(size); }

}  // namespace

SecretBytes payload_key(ByteView file_key, ByteView nonce) {
  return hkdf_sha256(file_key, nonce, as_bytes("payload"), 32);
}

std::size_t sealed_payload_size(std::size_t size) {
  std::size_t chunks = (size + kChunkSize - 1) / kChunkSize;
  return size + chunks * kChunkTagSize;
}

template <class Buffer>
Result<void, SealError> seal_payload(ByteView key, ByteView plaintext, Buffer& out,
                                     std::size_t at) {
  auto aead = Aead::create(AeadAlgorithm::kChaCha20Poly1305, key);
  if (!aead) return unexpected(SealError::kChunk);
  reserve(out, at + sealed_payload_size(plaintext.size()));
  ChunkNonce nonce;
  std::uint64_t counter = 0;
  for (std::size_t pos = 0; pos < plaintext.size(); pos += kChunkSize, ++counter) {
    std::size_t n = std::min(kChunkSize, plaintext.size() - pos);
    // A full final chunk is flagged last: no empty chunk follows it.
    bool last = pos + n == plaintext.size();
    nonce.set_counter(counter);
    nonce.set_last(last);
    // Grown a chunk at a time, so a new buffer's zero fill stays in the cache that sealing then
    // writes; a kept buffer is written over as it is.
    std::size_t end = at + n + kChunkTagSize;
    if (out.size() < end) grow(out, end);
    if (!aead->seal(nonce.view(), plaintext.subspan(pos, n), {},
                    std::span(out.data() + at, end - at))) {
      return unexpected(last ? SealError::kFinalChunk : SealError::kChunk);
    }
    at = end;
  }
  return {};
}

template Result<void, SealError> seal_payload(ByteView, ByteView, Bytes&, std::size_t);
template Result<void, SealError> seal_payload(ByteView, ByteView, SecretBytes&, std::size_t);

Result<SecretBytes, OpenError> open_payload(ByteView key, ByteView sealed,
                                            std::optional<std::size_t> limit) {
  SecretBytes out;
  TRY(open_payload(key, sealed, limit, out));
  return out;
}

Result<void, OpenError> open_payload(ByteView key, ByteView sealed,
                                     std::optional<std::size_t> limit, SecretBytes& out) {
  // No limit is the largest one: limit + 1 bytes can never be read.
  const std::size_t max = limit.value_or(std::numeric_limits<std::size_t>::max());
  auto aead = Aead::create(AeadAlgorithm::kChaCha20Poly1305, key);
  if (!aead) {
    out.clear();
    return unexpected(OpenError::kBroken);
  }

  // The whole ciphertext is in memory, so the plaintext size is known up front: one buffer (no
  // copies of plaintext left behind by growth), no more than the limit lets through, and not
  // zero-filled, as every chunk is written before it is read.
  std::size_t rest = sealed.size() % kSealedChunkSize;
  std::size_t capacity = sealed.size() / kSealedChunkSize * kChunkSize +
                         (rest > kChunkTagSize ? rest - kChunkTagSize : 0);
  std::size_t chunks_needed = max / kChunkSize + 1;  // to read byte max + 1
  if (chunks_needed <= capacity / kChunkSize) capacity = chunks_needed * kChunkSize;
  out.resize_for_overwrite(capacity);
  auto broken = [&out](OpenError error) {
    out.clear();
    return unexpected(error);
  };

  ChunkNonce nonce;
  std::size_t n = 0;
  std::size_t pos = 0;
  for (std::uint64_t counter = 0;; ++counter) {
    std::size_t remaining = sealed.size() - pos;
    // No chunk left means no chunk was flagged last: the file was cut at a chunk boundary.
    // Nor may the last chunk be empty.
    if (remaining <= kChunkTagSize) return broken(OpenError::kBroken);
    std::size_t size = std::min(remaining, kSealedChunkSize);
    ByteView chunk = sealed.subspan(pos, size);
    auto plain = out.span().subspan(n, size - kChunkTagSize);
    nonce.set_counter(counter);
    bool last = size < kSealedChunkSize;
    nonce.set_last(last);
    bool opened = aead->open(nonce.view(), chunk, {}, plain).has_value();
    if (!opened && !last) {
      // A full chunk may be the final one.
      last = true;
      nonce.set_last(true);
      opened = aead->open(nonce.view(), chunk, {}, plain).has_value();
    }
    if (!opened) return broken(OpenError::kBroken);
    n += plain.size();
    pos += size;
    if (n > max) return broken(OpenError::kTooLong);
    if (last) {
      if (pos != sealed.size()) return broken(OpenError::kBroken);  // data after the end
      break;
    }
  }
  out.resize(n);
  return {};
}

}  // namespace quillbox::crypto::age
