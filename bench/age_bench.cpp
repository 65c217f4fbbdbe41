// age files: encryption and decryption of 1 KiB, 1 MiB and 64 MiB to one X25519 recipient, each
// into a fresh buffer (BM_Encrypt, BM_Decrypt: what a command that seals or opens one file pays,
// allocation, page faults and the wipe of the plaintext included) and into one buffer kept across
// calls (BM_EncryptInto, BM_DecryptInto: a caller sealing or opening many files), the X25519
// file-key unwrap alone, and unlocking an identity file at the default scrypt and Argon2id
// parameters. The payload row of the speed goals is BM_Encrypt/67108864 and BM_Decrypt/67108864,
// labelled "payload row"; the kept-buffer pair shows what the cipher alone reaches. A 64 MiB
// payload is sealed and opened on several threads, so these rows are timed by the clock on the
// wall, not by the calling thread's processor time.
#include <benchmark/benchmark.h>

#include "crypto/age/age_file.hpp"
#include "crypto/age/identity_file.hpp"

namespace quillbox::crypto {
namespace {

const IdentityList& identities() {
  static const IdentityList ids(generate_x25519_identity().value());
  return ids;
}

Bytes sealed(std::size_t size) {
  Recipient r = identities().primary().recipient();
  return encrypt_to_recipients(Bytes(size, 0x61), std::span(&r, 1)).value();
}

// 1 KiB, 1 MiB and 64 MiB, timed on the wall clock.
void payload_sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1 << 10)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMicrosecond)->UseRealTime();
}

void BM_Encrypt(benchmark::State& state) {
  Bytes plain(static_cast<std::size_t>(state.range(0)), 0x61);
  Recipient r = identities().primary().recipient();
  for (auto _ : state) benchmark::DoNotOptimize(encrypt_to_recipients(plain, std::span(&r, 1)));
  state.SetBytesProcessed(state.iterations() * state.range(0));
  if (state.range(0) == 64 << 20) state.SetLabel("payload row");
}
BENCHMARK(BM_Encrypt)->Apply(payload_sizes);

void BM_EncryptInto(benchmark::State& state) {
  Bytes plain(static_cast<std::size_t>(state.range(0)), 0x61);
  Recipient r = identities().primary().recipient();
  Bytes out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(encrypt_to_recipients_into(plain, std::span(&r, 1), out));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EncryptInto)->Apply(payload_sizes);

void BM_Decrypt(benchmark::State& state) {
  Bytes file = sealed(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(decrypt_age(file, identities()));
  state.SetBytesProcessed(state.iterations() * state.range(0));
  if (state.range(0) == 64 << 20) state.SetLabel("payload row");
}
BENCHMARK(BM_Decrypt)->Apply(payload_sizes);

void BM_DecryptInto(benchmark::State& state) {
  Bytes file = sealed(static_cast<std::size_t>(state.range(0)));
  SecretBytes out;
  for (auto _ : state) benchmark::DoNotOptimize(decrypt_age_into(file, identities(), out));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DecryptInto)->Apply(payload_sizes);

void BM_X25519Unwrap(benchmark::State& state) {
  Bytes file = sealed(1);
  auto parsed = age::parse_file(file, *probe_age_header(file)).value();
  auto stanza_identities = identities().stanza_identities();
  for (auto _ : state) benchmark::DoNotOptimize(age::unwrap_file_key(parsed, stanza_identities));
}
BENCHMARK(BM_X25519Unwrap)->Unit(benchmark::kMicrosecond);

void BM_UnlockScrypt(benchmark::State& state) {
  Passphrase pass = new_passphrase(as_bytes("correct horse battery staple"));
  Bytes file =
      encrypt_identity_with_passphrase(identities(), pass, kDefaultScryptWorkFactor).value();
  for (auto _ : state) benchmark::DoNotOptimize(unlock_identity(file, pass));
}
BENCHMARK(BM_UnlockScrypt)->Unit(benchmark::kMillisecond);

void BM_UnlockArgon2id(benchmark::State& state) {
  Passphrase pass = new_passphrase(as_bytes("correct horse battery staple"));
  Bytes file = seal_identity(identities(), pass, kDefaultArgon2idParams).value();
  for (auto _ : state) benchmark::DoNotOptimize(unlock_identity(file, pass));
}
BENCHMARK(BM_UnlockArgon2id)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillbox::crypto
