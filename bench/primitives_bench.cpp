#include <benchmark/benchmark.h>

#include "crypto/aead.hpp"
#include "crypto/hash.hpp"

namespace quillbox::crypto {
namespace {

void BM_ChaCha20Poly1305Seal64K(benchmark::State& state) {
  Aead aead = Aead::create(AeadAlgorithm::kChaCha20Poly1305, Bytes(32, 1)).value();
  Bytes nonce(12, 0), plain(64 * 1024, 7), out(plain.size() + kAeadTagSize);
  for (auto _ : state) benchmark::DoNotOptimize(aead.seal(nonce, plain, {}, out).has_value());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
}
BENCHMARK(BM_ChaCha20Poly1305Seal64K);

void BM_Sha256_1K(benchmark::State& state) {
  Bytes data(1024, 3);
  for (auto _ : state) benchmark::DoNotOptimize(sha256(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Sha256_1K);

}  // namespace
}  // namespace quillbox::crypto
