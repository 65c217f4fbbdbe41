#include "crypto/age/stream.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <thread>
#include <utility>

#include "base/worker_threads.hpp"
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

// From this size on a payload's chunks are sealed or opened on several threads, a group at a
// time: the chunks are independent, and on one thread a large file costs both the cipher and
// the kernel's zeroing of every new page, which the threads then share. Below it, starting the
// threads costs more than they save.
constexpr std::size_t kParallelPayloadMin = std::size_t{4} << 20;
constexpr std::size_t kGroupChunks = 32;  // 2 MiB of plaintext, a huge page
constexpr std::size_t kMaxPayloadThreads = 8;

std::size_t chunk_count(std::size_t plaintext_size) {
  return (plaintext_size + kChunkSize - 1) / kChunkSize;
}

std::size_t payload_threads(std::size_t chunks) {
  std::size_t groups = (chunks + kGroupChunks - 1) / kGroupChunks;
  return std::min({groups, processor_count(), kMaxPayloadThreads});
}

// Hands out groups of chunks to the threads until all are taken or one chunk has failed, and
// keeps the first chunk that failed.
class ChunkGroups {
 public:
  explicit ChunkGroups(std::size_t chunks) : chunks_(chunks) {}

  // [first, end) of the next group; empty once all are taken or a chunk failed.
  std::pair<std::size_t, std::size_t> next() {
    if (failed()) return {chunks_, chunks_};
    std::size_t first = std::min(next_.fetch_add(kGroupChunks, std::memory_order_relaxed), chunks_);
    return {first, std::min(first + kGroupChunks, chunks_)};
  }
  void fail(std::size_t chunk) {
    std::size_t seen = failed_at_.load(std::memory_order_relaxed);
    while (chunk < seen && !failed_at_.compare_exchange_weak(seen, chunk)) {
    }
  }
  std::size_t chunks() const { return chunks_; }
  bool failed() const { return failed_at_.load(std::memory_order_relaxed) != kNone; }
  // Read once the threads are joined.
  std::size_t failed_at() const { return failed_at_.load(std::memory_order_relaxed); }

 private:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  const std::size_t chunks_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> failed_at_{kNone};
};

// Runs the chunks of a payload on its threads, each with a cipher of its own under key: a thread
// runs start, then takes groups until none is left or a chunk has failed, calling group for
// the group and chunk for each of its chunks, with the chunk's nonce, which says whether the
// chunk was sealed or opened.
template <class Start, class Group, class Chunk>
void run_chunk_groups(ByteView key, ChunkGroups& groups, const Start& start, const Group& group,
                      const Chunk& chunk) {
  run_on_threads(payload_threads(groups.chunks()), [&] {
    start();
    auto aead = Aead::create(AeadAlgorithm::kChaCha20Poly1305, key);
    if (!aead) return groups.fail(0);
    ChunkNonce nonce;
    for (;;) {
      auto [first, last] = groups.next();
      if (first == last) return;
      group(first, last);
      for (std::size_t c = first; c < last; ++c) {
        nonce.set_counter(c);
        nonce.set_last(c + 1 == groups.chunks());
        if (!chunk(*aead, nonce.view(), c)) return groups.fail(c);
      }
    }
  });
}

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

// How far the buffer the threads seal into is grown: a group is sealed once it is covered.
// Bytes zero-fills what it grows by, which on a new buffer means mapping and writing every page
// on one thread, so the calling thread grows it a group at a time, mapping each group's pages
// first, while the others seal what is grown. A SecretBytes is grown at once, its new bytes
// left as they are, and each thread maps the pages of the groups it seals.
class Growth {
 public:
  Growth(Bytes& out, std::size_t at, std::size_t end) : bytes_(&out), at_(at), end_(end) {
    reserve(out, end);
    data_ = out.data();
    grown_ = out.size();
  }
  Growth(SecretBytes& out, std::size_t /*at*/, std::size_t end) : end_(end) {
    if (out.size() < end) {
      // Reserved first: growing past the capacity would drop the header already written.
      out.reserve(end);
      out.resize_for_overwrite(end);
      writers_map_ = true;
    }
    data_ = out.data();
    grown_ = end;
  }

  // Run by the calling thread before it seals: grows the buffer to the end, a group at a time.
  // Within the capacity reserved, so the bytes already grown stay where the threads write them.
  void grow() {
    constexpr std::size_t kStep = kGroupChunks * kSealedChunkSize;
    for (std::size_t size = grown_.load(std::memory_order_relaxed); size < end_;) {
      std::size_t to = std::min(end_, at_ + ((size - at_) / kStep + 1) * kStep);
      prefault_pages(data_ + size, to - size);
      bytes_->resize(to);
      grown_.store(to, std::memory_order_release);
      grown_.notify_all();
      size = to;
    }
  }
  // Returns once [begin, end) of the buffer may be written, its pages mapped.
  void ready(std::size_t begin, std::size_t end) const {
    for (std::size_t seen = grown_.load(std::memory_order_acquire); seen < end;
         seen = grown_.load(std::memory_order_acquire)) {
      grown_.wait(seen, std::memory_order_acquire);
    }
    if (writers_map_) prefault_pages(data_ + begin, end - begin);
  }

 private:
  Bytes* bytes_ = nullptr;
  std::uint8_t* data_ = nullptr;  // stays: the capacity is reserved first
  std::size_t at_ = 0;
  std::size_t end_;
  bool writers_map_ = false;  // the new pages are the writers' to map
  std::atomic<std::size_t> grown_;
};

template <class Buffer>
Result<void, SealError> seal_on_threads(ByteView key, ByteView plaintext, Buffer& out,
                                        std::size_t at) {
  const std::size_t chunks = chunk_count(plaintext.size());
  const std::size_t end = at + sealed_payload_size(plaintext.size());
  Growth growth(out, at, end);
  std::uint8_t* data = out.data() + at;
  ChunkGroups groups(chunks);
  const std::thread::id caller = std::this_thread::get_id();
  run_chunk_groups(
      key, groups,
      [&] {
        if (std::this_thread::get_id() == caller) growth.grow();
      },
      [&](std::size_t first, std::size_t last) {
        std::size_t begin = at + first * kSealedChunkSize;
        std::size_t size = std::min(plaintext.size(), last * kChunkSize) - first * kChunkSize +
                           (last - first) * kChunkTagSize;
        growth.ready(begin, begin + size);
      },
      [&](Aead& aead, ByteView nonce, std::size_t c) {
        std::size_t n = std::min(kChunkSize, plaintext.size() - c * kChunkSize);
        std::span<std::uint8_t> sealed(data + c * kSealedChunkSize, n + kChunkTagSize);
        return aead.seal(nonce, plaintext.subspan(c * kChunkSize, n), {}, sealed).has_value();
      });
  if (groups.failed()) {
    return unexpected(groups.failed_at() + 1 == chunks ? SealError::kFinalChunk
                                                       : SealError::kChunk);
  }
  return {};
}

// Opens every chunk of a payload whose chunks are laid out as they must be (only the last one
// short, and not empty) into out, sized to the plaintext.
Result<void, OpenError> open_on_threads(ByteView key, ByteView sealed, std::size_t plaintext_size,
                                        SecretBytes& out) {
  const std::size_t chunks = chunk_count(plaintext_size);
  out.resize_for_overwrite(plaintext_size, PageMapping::kByWriters);
  std::uint8_t* data = out.data();
  ChunkGroups groups(chunks);
  run_chunk_groups(
      key, groups, [] {},
      [&](std::size_t first, std::size_t last) {
        std::size_t plain_end = std::min(plaintext_size, last * kChunkSize);
        prefault_pages(data + first * kChunkSize, plain_end - first * kChunkSize);
      },
      [&](Aead& aead, ByteView nonce, std::size_t c) {
        ByteView chunk = sealed.subspan(c * kSealedChunkSize);
        chunk = chunk.first(std::min(chunk.size(), kSealedChunkSize));
        std::span<std::uint8_t> plain(data + c * kChunkSize, chunk.size() - kChunkTagSize);
        return aead.open(nonce, chunk, {}, plain).has_value();
      });
  if (groups.failed()) {
    out.clear();
    return unexpected(OpenError::kBroken);
  }
  return {};
}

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
  if (plaintext.size() >= kParallelPayloadMin) return seal_on_threads(key, plaintext, out, at);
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

  // The whole ciphertext is in memory, so the plaintext size is known up front: one buffer (no
  // copies of plaintext left behind by growth), no more than the limit lets through, and not
  // zero-filled, as every chunk is written before it is read.
  std::size_t rest = sealed.size() % kSealedChunkSize;
  std::size_t capacity = sealed.size() / kSealedChunkSize * kChunkSize +
                         (rest > kChunkTagSize ? rest - kChunkTagSize : 0);
  // A large payload within the limit whose chunks have the sizes they must is opened on
  // threads; everything else, a bad layout included, goes chunk by chunk, which finds the fault
  // (or the limit) where it lies.
  bool laid_out = rest == 0 || rest > kChunkTagSize;
  if (sealed.size() >= kParallelPayloadMin && capacity <= max && laid_out) {
    return open_on_threads(key, sealed, capacity, out);
  }

  auto aead = Aead::create(AeadAlgorithm::kChaCha20Poly1305, key);
  if (!aead) {
    out.clear();
    return unexpected(OpenError::kBroken);
  }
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
