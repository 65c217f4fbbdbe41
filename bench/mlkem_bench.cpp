#include <benchmark/benchmark.h>

#include "crypto/mlkem768.hpp"
#include "crypto/mlkem768x25519.hpp"

namespace quillbox::crypto {
namespace {

void BM_MlKem768KeyGeneration(benchmark::State& state) {
  Bytes seed(kMlKem768SeedSize, 1);
  for (auto _ : state) benchmark::DoNotOptimize(MlKem768PrivateKey::generate(seed).has_value());
}
BENCHMARK(BM_MlKem768KeyGeneration);

void BM_MlKem768Encapsulation(benchmark::State& state) {
  auto key = MlKem768PrivateKey::generate(Bytes(kMlKem768SeedSize, 1)).value();
  Bytes message(kMlKem768MessageSize, 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(mlkem768_encapsulate(key.encapsulation_key(), message).has_value());
  }
}
BENCHMARK(BM_MlKem768Encapsulation);

void BM_MlKem768Decapsulation(benchmark::State& state) {
  auto key = MlKem768PrivateKey::generate(Bytes(kMlKem768SeedSize, 1)).value();
  Bytes ciphertext =
      mlkem768_encapsulate(key.encapsulation_key(), Bytes(kMlKem768MessageSize, 2))->ciphertext;
  for (auto _ : state) benchmark::DoNotOptimize(key.decapsulate(ciphertext).has_value());
}
BENCHMARK(BM_MlKem768Decapsulation);

void BM_MlKem768X25519KeyFromSeed(benchmark::State& state) {
  Bytes seed(kMlKem768X25519SeedSize, 3);
  for (auto _ : state) {
    benchmark::DoNotOptimize(MlKem768X25519PrivateKey::from_seed(seed).has_value());
  }
}
BENCHMARK(BM_MlKem768X25519KeyFromSeed);

void BM_MlKem768X25519Encapsulation(benchmark::State& state) {
  auto key = MlKem768X25519PrivateKey::from_seed(Bytes(kMlKem768X25519SeedSize, 3)).value();
  Bytes randomness(kMlKem768X25519EncapsulationSeedSize, 4);
  for (auto _ : state) {
    benchmark::DoNotOptimize(mlkem768x25519_encapsulate(key.public_key(), randomness).has_value());
  }
}
BENCHMARK(BM_MlKem768X25519Encapsulation);

void BM_MlKem768X25519Decapsulation(benchmark::State& state) {
  auto key = MlKem768X25519PrivateKey::from_seed(Bytes(kMlKem768X25519SeedSize, 3)).value();
  Bytes ciphertext =
      mlkem768x25519_encapsulate(key.public_key(), Bytes(kMlKem768X25519EncapsulationSeedSize, 4))
          ->ciphertext;
  for (auto _ : state) benchmark::DoNotOptimize(key.decapsulate(ciphertext).has_value());
}
BENCHMARK(BM_MlKem768X25519Decapsulation);

}  // namespace
}  // namespace quillbox::crypto
