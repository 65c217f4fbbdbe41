// Entry operations on vaults of 1,000 and 10,000 entries, plain and pseudonymized: writing one
// entry (which rewrites the whole manifest), the manifest update of a write alone, reading one
// entry, and listing the names (a pseudonymized vault decrypts every file for its name).
//
// The vaults are built once per size and layout: entry files sealed straight to disk, then one
// manifest rebuild, rather than one manifest rewrite per entry.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "store/entry_json.hpp"
#include "store/entry_names.hpp"
#include "store/entry_read.hpp"
#include "store/entry_write.hpp"
#include "store/generation_marker.hpp"
#include "store/manifest.hpp"
#include "store/recipients.hpp"
#include "store/vault_store.hpp"

namespace quillbox::store {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNow = "2024-05-01T10:00:00Z";

Entry sample_entry(std::string_view name) {
  return parse_entry_json(R"({"path":")" + std::string(name) +
                              R"(","data":{"password":"correct horse battery staple",)"
                              R"("user":"ada@example.org","url":"https://example.org/login"}})",
                          name)
      .value();
}

std::string name_of(std::size_t i) {
  return "team" + std::to_string(i % 50) + "/svc" + std::to_string(i);
}

struct BenchVault {
  fs::path root;
  crypto::IdentityList identity{crypto::generate_x25519_identity().value()};
  std::unique_ptr<VaultStore> store;

  BenchVault(std::size_t entries, bool pseudonymize) {
    std::string tmpl = (fs::temp_directory_path() / "quillbox-bench-XXXXXX").string();
    root = fs::path(::mkdtemp(tmpl.data()));
    fs::create_directories(root / "entries");
    std::ofstream(root / "config.yaml")
        << "vault:\n  pseudonymize_paths: " << (pseudonymize ? "true" : "false") << "\n";
    std::ofstream(root / "identity.age") << "benchmark\n";
    mark_vault_created(root.string()).value();
    store = std::make_unique<VaultStore>(open_vault_store_read_only(root.string()).value());
    std::vector<crypto::Recipient> recipients = collect_vault_recipients(*store, identity).value();
    for (std::size_t i = 0; i < entries; ++i) {
      std::string name = name_of(i);
      SecretBytes sealed = encrypt_entry(name, sample_entry(name), recipients).value();
      fs::path file = root / entry_storage_relative(name, pseudonymize, identity).value();
      fs::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary)
          .write(reinterpret_cast<const char*>(sealed.data()), static_cast<long>(sealed.size()));
    }
    SharedReadBudget budget;
    rebuild_manifest(*store, identity, budget, pseudonymize).value();
  }
  ~BenchVault() { fs::remove_all(root); }
};

BenchVault& vault(std::size_t entries, bool pseudonymize) {
  static std::map<std::pair<std::size_t, bool>, std::unique_ptr<BenchVault>> vaults;
  auto& slot = vaults[{entries, pseudonymize}];
  if (!slot) slot = std::make_unique<BenchVault>(entries, pseudonymize);
  return *slot;
}

BenchVault& vault_of(const benchmark::State& state) {
  return vault(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
}

void sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"entries", "pseudonymized"});
  for (int pseudonymized : {0, 1}) {
    for (int entries : {1000, 10000}) b->Args({entries, pseudonymized});
  }
  b->Unit(benchmark::kMillisecond);
}

void BM_WriteEntry(benchmark::State& state) {
  BenchVault& v = vault_of(state);
  Entry entry = sample_entry(name_of(7));
  for (auto _ : state) write_entry(*v.store, name_of(7), entry, v.identity, kNow).value();
}
BENCHMARK(BM_WriteEntry)->Apply(sizes);

void BM_RecordManifestWrite(benchmark::State& state) {
  BenchVault& v = vault_of(state);
  Bytes ciphertext(600, 0x61);
  for (auto _ : state) record_manifest_write(*v.store, name_of(7), ciphertext, v.identity).value();
}
BENCHMARK(BM_RecordManifestWrite)->Apply(sizes);

void BM_ReadEntry(benchmark::State& state) {
  BenchVault& v = vault_of(state);
  for (auto _ : state) {
    SharedReadBudget budget;
    benchmark::DoNotOptimize(load_entry(*v.store, name_of(7), v.identity, budget).value());
  }
}
BENCHMARK(BM_ReadEntry)->Apply(sizes);

void BM_ListNames(benchmark::State& state) {
  BenchVault& v = vault_of(state);
  for (auto _ : state) {
    SharedReadBudget budget;
    benchmark::DoNotOptimize(list_entry_names(*v.store, v.identity, budget).value());
  }
}
BENCHMARK(BM_ListNames)->Apply(sizes);

}  // namespace
}  // namespace quillbox::store
