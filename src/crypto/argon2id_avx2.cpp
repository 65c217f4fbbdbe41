#include "crypto/argon2id_avx2.hpp"

#include <cpuid.h>
#include <immintrin.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <cstring>
#include <initializer_list>
#include <system_error>
#include <thread>
#include <vector>

namespace quillbox::crypto {
namespace {

constexpr std::uint32_t kVersion = 0x13;
constexpr std::uint32_t kTypeId = 2;
constexpr std::uint32_t kSyncPoints = 4;
constexpr std::size_t kBlockWords = 128;
constexpr std::size_t kBlockBytes = kBlockWords * 8;
constexpr std::uint32_t kAddressesInBlock = 128;

void store32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// --- BLAKE2b, unkeyed, any output length up to 64 bytes ---

constexpr std::array<std::uint64_t, 8> kBlakeIv = {
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

constexpr std::uint8_t kSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
};

std::uint64_t rotr64(std::uint64_t x, unsigned n) { return (x >> n) | (x << (64 - n)); }

class Blake2b {
 public:
  explicit Blake2b(std::size_t out_length) : out_length_(out_length) {
    h_ = kBlakeIv;
    h_[0] ^= 0x01010000U ^ out_length;
  }
  Blake2b(const Blake2b&) = delete;
  Blake2b& operator=(const Blake2b&) = delete;
  ~Blake2b() {
    secure_wipe(h_.data(), sizeof(h_));
    secure_wipe(buffer_.data(), buffer_.size());
  }

  void update(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      if (filled_ == buffer_.size()) {
        counter_ += buffer_.size();
        compress(false);
        filled_ = 0;
      }
      std::size_t take = std::min(size, buffer_.size() - filled_);
      std::memcpy(buffer_.data() + filled_, data, take);
      filled_ += take;
      data += take;
      size -= take;
    }
  }
  void update(ByteView bytes) { update(bytes.data(), bytes.size()); }
  void update32(std::uint32_t value) {
    std::uint8_t bytes[4];
    store32(bytes, value);
    update(bytes, 4);
  }

  void finish(std::uint8_t* out) {
    counter_ += filled_;
    std::memset(buffer_.data() + filled_, 0, buffer_.size() - filled_);
    compress(true);
    std::uint8_t full[64];
    std::memcpy(full, h_.data(), sizeof(full));
    std::memcpy(out, full, out_length_);
    secure_wipe(full, sizeof(full));
  }

 private:
  void compress(bool last) {
    std::uint64_t m[16];
    std::memcpy(m, buffer_.data(), sizeof(m));
    std::uint64_t v[16];
    for (int i = 0; i < 8; ++i) {
      v[i] = h_[i];
      v[i + 8] = kBlakeIv[i];
    }
    v[12] ^= counter_;
    if (last) v[14] = ~v[14];
    auto g = [&v](int a, int b, int c, int d, std::uint64_t x, std::uint64_t y) {
      v[a] = v[a] + v[b] + x;
      v[d] = rotr64(v[d] ^ v[a], 32);
      v[c] = v[c] + v[d];
      v[b] = rotr64(v[b] ^ v[c], 24);
      v[a] = v[a] + v[b] + y;
      v[d] = rotr64(v[d] ^ v[a], 16);
      v[c] = v[c] + v[d];
      v[b] = rotr64(v[b] ^ v[c], 63);
    };
    for (const auto& s : kSigma) {
      g(0, 4, 8, 12, m[s[0]], m[s[1]]);
      g(1, 5, 9, 13, m[s[2]], m[s[3]]);
      g(2, 6, 10, 14, m[s[4]], m[s[5]]);
      g(3, 7, 11, 15, m[s[6]], m[s[7]]);
      g(0, 5, 10, 15, m[s[8]], m[s[9]]);
      g(1, 6, 11, 12, m[s[10]], m[s[11]]);
      g(2, 7, 8, 13, m[s[12]], m[s[13]]);
      g(3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    for (int i = 0; i < 8; ++i) h_[i] ^= v[i] ^ v[i + 8];
    secure_wipe(m, sizeof(m));
    secure_wipe(v, sizeof(v));
  }

  std::array<std::uint64_t, 8> h_{};
  std::array<std::uint8_t, 128> buffer_{};
  std::size_t filled_ = 0;
  std::uint64_t counter_ = 0;  // inputs here stay far below 2^64 bytes
  std::size_t out_length_;
};

// The variable-length hash H' over the concatenation of the parts.
void hash_long(std::uint8_t* out, std::uint32_t length, std::initializer_list<ByteView> parts) {
  if (length <= 64) {
    Blake2b hash(length);
    hash.update32(length);
    for (ByteView part : parts) hash.update(part);
    hash.finish(out);
    return;
  }
  std::uint8_t chain[64];
  {
    Blake2b hash(64);
    hash.update32(length);
    for (ByteView part : parts) hash.update(part);
    hash.finish(chain);
  }
  std::memcpy(out, chain, 32);
  out += 32;
  std::uint32_t left = length - 32;
  while (left > 64) {
    Blake2b hash(64);
    hash.update(chain, sizeof(chain));
    hash.finish(chain);
    std::memcpy(out, chain, 32);
    out += 32;
    left -= 32;
  }
  Blake2b hash(left);
  hash.update(chain, sizeof(chain));
  hash.finish(out);
  secure_wipe(chain, sizeof(chain));
}

// --- The block compression in AVX2 ---

struct alignas(64) Block {
  std::uint64_t v[kBlockWords];
};

#define QUILLBOX_AVX2 __attribute__((target("avx2")))

QUILLBOX_AVX2 inline __m256i rotr32(__m256i x) {
  return _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1));
}
QUILLBOX_AVX2 inline __m256i rotr24(__m256i x) {
  const __m256i bytes = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10, 3, 4,
                                         5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10);
  return _mm256_shuffle_epi8(x, bytes);
}
QUILLBOX_AVX2 inline __m256i rotr16(__m256i x) {
  const __m256i bytes = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9, 2, 3,
                                         4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9);
  return _mm256_shuffle_epi8(x, bytes);
}
QUILLBOX_AVX2 inline __m256i rotr63(__m256i x) {
  return _mm256_xor_si256(_mm256_srli_epi64(x, 63), _mm256_add_epi64(x, x));
}
// a + b + 2 * lo32(a) * lo32(b)
QUILLBOX_AVX2 inline __m256i mix_add(__m256i a, __m256i b) {
  __m256i product = _mm256_mul_epu32(a, b);
  return _mm256_add_epi64(_mm256_add_epi64(a, b), _mm256_add_epi64(product, product));
}

QUILLBOX_AVX2 inline void quarter(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  a = mix_add(a, b);
  d = rotr32(_mm256_xor_si256(d, a));
  c = mix_add(c, d);
  b = rotr24(_mm256_xor_si256(b, c));
  a = mix_add(a, b);
  d = rotr16(_mm256_xor_si256(d, a));
  c = mix_add(c, d);
  b = rotr63(_mm256_xor_si256(b, c));
}

// One round over 16 words held as a = w0..w3, b = w4..w7, c = w8..w11, d = w12..w15: the
// columns, then the diagonals.
QUILLBOX_AVX2 inline void round16(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  quarter(a, b, c, d);
  b = _mm256_permute4x64_epi64(b, _MM_SHUFFLE(0, 3, 2, 1));
  c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));
  d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(2, 1, 0, 3));
  quarter(a, b, c, d);
  b = _mm256_permute4x64_epi64(b, _MM_SHUFFLE(2, 1, 0, 3));
  c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));
  d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(0, 3, 2, 1));
}

// next = G(prev, ref), XORed into next's old content when `accumulate`.
QUILLBOX_AVX2 void fill_block(const Block& prev, const Block& ref, Block& next, bool accumulate) {
  __m256i r[32];
  __m256i keep[32];
  const auto* p = reinterpret_cast<const __m256i*>(prev.v);
  const auto* q = reinterpret_cast<const __m256i*>(ref.v);
  auto* n = reinterpret_cast<__m256i*>(next.v);
  for (int k = 0; k < 32; ++k) {
    r[k] = _mm256_xor_si256(_mm256_load_si256(p + k), _mm256_load_si256(q + k));
    keep[k] = accumulate ? _mm256_xor_si256(r[k], _mm256_load_si256(n + k)) : r[k];
  }
  // Rows: words 16i .. 16i+15.
  for (int i = 0; i < 8; ++i) round16(r[4 * i], r[4 * i + 1], r[4 * i + 2], r[4 * i + 3]);
  // Columns: word pairs (2i, 2i+1), (2i+16, 2i+17), ... (2i+112, 2i+113); columns 2c and 2c+1
  // take the low and high halves of the same registers.
  for (int c = 0; c < 4; ++c) {
    __m256i a0 = _mm256_permute2x128_si256(r[c], r[c + 4], 0x20);
    __m256i a1 = _mm256_permute2x128_si256(r[c], r[c + 4], 0x31);
    __m256i b0 = _mm256_permute2x128_si256(r[c + 8], r[c + 12], 0x20);
    __m256i b1 = _mm256_permute2x128_si256(r[c + 8], r[c + 12], 0x31);
    __m256i c0 = _mm256_permute2x128_si256(r[c + 16], r[c + 20], 0x20);
    __m256i c1 = _mm256_permute2x128_si256(r[c + 16], r[c + 20], 0x31);
    __m256i d0 = _mm256_permute2x128_si256(r[c + 24], r[c + 28], 0x20);
    __m256i d1 = _mm256_permute2x128_si256(r[c + 24], r[c + 28], 0x31);
    round16(a0, b0, c0, d0);
    round16(a1, b1, c1, d1);
    r[c] = _mm256_permute2x128_si256(a0, a1, 0x20);
    r[c + 4] = _mm256_permute2x128_si256(a0, a1, 0x31);
    r[c + 8] = _mm256_permute2x128_si256(b0, b1, 0x20);
    r[c + 12] = _mm256_permute2x128_si256(b0, b1, 0x31);
    r[c + 16] = _mm256_permute2x128_si256(c0, c1, 0x20);
    r[c + 20] = _mm256_permute2x128_si256(c0, c1, 0x31);
    r[c + 24] = _mm256_permute2x128_si256(d0, d1, 0x20);
    r[c + 28] = _mm256_permute2x128_si256(d0, d1, 0x31);
  }
  for (int k = 0; k < 32; ++k) _mm256_store_si256(n + k, _mm256_xor_si256(r[k], keep[k]));
}

// --- Filling the memory ---

struct Instance {
  Block* memory = nullptr;
  std::uint32_t passes = 0;
  std::uint32_t lanes = 0;
  std::uint32_t memory_blocks = 0;
  std::uint32_t lane_length = 0;
  std::uint32_t segment_length = 0;
};

std::uint32_t reference_index(const Instance& in, std::uint32_t pass, std::uint32_t slice,
                              std::uint32_t index, std::uint32_t pseudo_rand, bool same_lane) {
  std::uint32_t area = 0;
  if (pass == 0) {
    if (slice == 0) {
      area = index - 1;
    } else if (same_lane) {
      area = slice * in.segment_length + index - 1;
    } else {
      area = slice * in.segment_length - (index == 0 ? 1 : 0);
    }
  } else if (same_lane) {
    area = in.lane_length - in.segment_length + index - 1;
  } else {
    area = in.lane_length - in.segment_length - (index == 0 ? 1 : 0);
  }
  std::uint64_t relative = pseudo_rand;
  relative = relative * relative >> 32;
  relative = area - 1 - (std::uint64_t{area} * relative >> 32);
  std::uint32_t start = 0;
  if (pass != 0 && slice != kSyncPoints - 1) start = (slice + 1) * in.segment_length;
  return static_cast<std::uint32_t>((start + relative) % in.lane_length);
}

QUILLBOX_AVX2 void next_addresses(Block& address, Block& input, const Block& zero) {
  ++input.v[6];
  fill_block(zero, input, address, false);
  fill_block(zero, address, address, false);
}

QUILLBOX_AVX2 void fill_segment(const Instance& in, std::uint32_t pass, std::uint32_t lane,
                                std::uint32_t slice) {
  bool independent = pass == 0 && slice < kSyncPoints / 2;
  Block address{};
  Block input{};
  Block zero{};
  if (independent) {
    input.v[0] = pass;
    input.v[1] = lane;
    input.v[2] = slice;
    input.v[3] = in.memory_blocks;
    input.v[4] = in.passes;
    input.v[5] = kTypeId;
  }
  std::uint32_t start = 0;
  if (pass == 0 && slice == 0) {
    start = 2;  // the first two blocks of the lane are made from the initial hash
    if (independent) next_addresses(address, input, zero);
  }
  std::uint32_t current = lane * in.lane_length + slice * in.segment_length + start;
  std::uint32_t previous =
      current % in.lane_length == 0 ? current + in.lane_length - 1 : current - 1;
  for (std::uint32_t i = start; i < in.segment_length; ++i, ++current, ++previous) {
    if (current % in.lane_length == 1) previous = current - 1;
    std::uint64_t pseudo_rand = 0;
    if (independent) {
      if (i % kAddressesInBlock == 0) next_addresses(address, input, zero);
      pseudo_rand = address.v[i % kAddressesInBlock];
    } else {
      pseudo_rand = in.memory[previous].v[0];
    }
    std::uint32_t ref_lane = static_cast<std::uint32_t>((pseudo_rand >> 32) % in.lanes);
    if (pass == 0 && slice == 0) ref_lane = lane;
    std::uint32_t ref_index = reference_index(
        in, pass, slice, i, static_cast<std::uint32_t>(pseudo_rand), ref_lane == lane);
    fill_block(in.memory[previous], in.memory[std::size_t{in.lane_length} * ref_lane + ref_index],
               in.memory[current], pass != 0);
  }
}

// The memory of one derivation: anonymous pages aligned to 2 MiB and offered for huge pages (the
// 4 KiB faults and TLB misses of a 64 MiB area are a good part of a derivation), wiped before
// they are returned.
class BlockMemory {
 public:
  static constexpr std::size_t kAlign = std::size_t{2} << 20;

  explicit BlockMemory(std::size_t blocks) : size_(blocks * kBlockBytes) {
    mapped_size_ = size_ + kAlign;
    void* mapped =
        mmap(nullptr, mapped_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return;
    mapped_ = mapped;
    auto start = (reinterpret_cast<std::uintptr_t>(mapped) + kAlign - 1) & ~(kAlign - 1);
    blocks_ = reinterpret_cast<Block*>(start);
    (void)madvise(blocks_, size_, MADV_HUGEPAGE);
    (void)madvise(blocks_, size_, MADV_DONTDUMP);
  }
  BlockMemory(const BlockMemory&) = delete;
  BlockMemory& operator=(const BlockMemory&) = delete;
  ~BlockMemory() {
    if (mapped_ != nullptr) munmap(mapped_, mapped_size_);
  }

  Block* blocks() const { return blocks_; }

 private:
  std::size_t size_;
  std::size_t mapped_size_ = 0;
  void* mapped_ = nullptr;
  Block* blocks_ = nullptr;
};

// Fills every segment, a slice at a time across the lanes, on `threads` threads (the caller's
// one of them); lanes are taken from a shared counter, so a thread that could not be started
// only makes the others take more. After the last slice the final block is taken and the lanes
// are wiped, in parallel too.
QUILLBOX_AVX2 void fill_memory(const Instance& in, unsigned threads, Block& final_block) {
  std::atomic<std::uint32_t> next_lane{0};
  std::uint32_t phase = 0;
  const std::uint32_t phases = in.passes * kSyncPoints;
  auto completion = [&]() noexcept {
    ++phase;
    if (phase == phases) {
      final_block = in.memory[in.lane_length - 1];
      for (std::uint32_t l = 1; l < in.lanes; ++l) {
        const Block& last = in.memory[std::size_t{l} * in.lane_length + in.lane_length - 1];
        for (std::size_t w = 0; w < kBlockWords; ++w) final_block.v[w] ^= last.v[w];
      }
    }
    next_lane.store(0, std::memory_order_relaxed);
  };
  std::barrier sync(static_cast<std::ptrdiff_t>(threads), completion);
  auto work = [&]() {
    while (phase < phases) {
      std::uint32_t pass = phase / kSyncPoints;
      std::uint32_t slice = phase % kSyncPoints;
      for (std::uint32_t lane = next_lane.fetch_add(1, std::memory_order_relaxed); lane < in.lanes;
           lane = next_lane.fetch_add(1, std::memory_order_relaxed)) {
        fill_segment(in, pass, lane, slice);
      }
      sync.arrive_and_wait();
    }
    for (std::uint32_t lane = next_lane.fetch_add(1, std::memory_order_relaxed); lane < in.lanes;
         lane = next_lane.fetch_add(1, std::memory_order_relaxed)) {
      secure_wipe(in.memory + std::size_t{lane} * in.lane_length, in.lane_length * kBlockBytes);
    }
  };
  std::vector<std::thread> workers;
  workers.reserve(threads - 1);
  for (unsigned t = 1; t < threads; ++t) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      // This thread's share goes to the others.
      sync.arrive_and_drop();
    }
  }
  work();
  for (std::thread& worker : workers) worker.join();
}

}  // namespace

// Asked here on first use rather than through __builtin_cpu_supports, whose library constructor
// probes the processor at every start of the program (each CPUID is a trap under a hypervisor).
bool argon2id_avx2_available() {
  static const bool available = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_max(0, nullptr) < 7 || __get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
      return false;
    }
    constexpr unsigned kOsxsave = 1U << 27, kAvx = 1U << 28, kAvx2 = 1U << 5;
    if ((ecx & (kOsxsave | kAvx)) != (kOsxsave | kAvx)) return false;
    // The system must save the vector registers across switches: XCR0 has SSE and AVX state.
    unsigned xcr0_low = 0, xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 0x6U) != 0x6U) return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & kAvx2) != 0;
  }();
  return available;
}

bool argon2id_inputs_valid(const Argon2idInputs& inputs) {
  constexpr std::uint64_t kMax32 = 0xFFFFFFFFU;
  return inputs.length >= 4 && inputs.length <= kMax32 && inputs.password.size() <= kMax32 &&
         inputs.salt.size() >= 8 && inputs.salt.size() <= kMax32 &&
         inputs.secret.size() <= kMax32 && inputs.associated.size() <= kMax32 && inputs.time >= 1 &&
         inputs.lanes >= 1 && inputs.lanes <= 0xFFFFFF &&
         std::uint64_t{inputs.memory_kib} >= 8 * std::uint64_t{inputs.lanes};
}

Result<SecretBytes, PrimitiveError> argon2id_avx2(const Argon2idInputs& inputs) {
  if (!argon2id_avx2_available() || !argon2id_inputs_valid(inputs)) {
    return unexpected(PrimitiveError::kInvalidInput);
  }
  Instance in;
  in.passes = inputs.time;
  in.lanes = inputs.lanes;
  in.segment_length = inputs.memory_kib / (inputs.lanes * kSyncPoints);
  in.lane_length = in.segment_length * kSyncPoints;
  in.memory_blocks = in.lane_length * inputs.lanes;

  BlockMemory memory(in.memory_blocks);
  if (memory.blocks() == nullptr) return unexpected(PrimitiveError::kBackend);
  in.memory = memory.blocks();

  std::uint8_t seed[72];
  {
    Blake2b hash(64);
    hash.update32(inputs.lanes);
    hash.update32(static_cast<std::uint32_t>(inputs.length));
    hash.update32(inputs.memory_kib);
    hash.update32(inputs.time);
    hash.update32(kVersion);
    hash.update32(kTypeId);
    for (ByteView part : {inputs.password, inputs.salt, inputs.secret, inputs.associated}) {
      hash.update32(static_cast<std::uint32_t>(part.size()));
      hash.update(part);
    }
    hash.finish(seed);
  }
  for (std::uint32_t lane = 0; lane < in.lanes; ++lane) {
    for (std::uint32_t first = 0; first < 2; ++first) {
      store32(seed + 64, first);
      store32(seed + 68, lane);
      hash_long(
          reinterpret_cast<std::uint8_t*>(in.memory[std::size_t{lane} * in.lane_length + first].v),
          kBlockBytes, {ByteView(seed, sizeof(seed))});
    }
  }
  secure_wipe(seed, sizeof(seed));

  unsigned hardware = std::max(1U, std::thread::hardware_concurrency());
  unsigned threads = std::min<unsigned>(in.lanes, hardware);
  Block final_block{};
  fill_memory(in, threads, final_block);

  SecretBytes out(inputs.length);
  hash_long(out.data(), static_cast<std::uint32_t>(inputs.length),
            {ByteView(reinterpret_cast<const std::uint8_t*>(final_block.v), kBlockBytes)});
  secure_wipe(&final_block, sizeof(final_block));
  return out;
}

}  // namespace quillbox::crypto
