// Benchmark vaults of a given size and layout, built once per process: entry files sealed
// straight to disk, then one manifest rebuild, rather than one manifest rewrite per entry.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "store/entries/entry_json.hpp"
#include "store/entries/entry_names.hpp"
#include "store/entries/entry_write.hpp"
#include "store/identity/recipients.hpp"
#include "store/manifest/manifest.hpp"
#include "store/vault/generation_marker.hpp"
#include "store/vault/vault_store.hpp"

namespace quillbox::store {

inline Entry sample_entry(std::string_view name) {
  return parse_entry_json(R"({"path":")" + std::string(name) +
                              R"(","data":{"password":"correct horse battery staple",)"
                              R"("user":"ada@example.org","url":"https://example.org/login"}})",
                          name)
      .value();
}

inline std::string name_of(std::size_t i) {
  return "team" + std::to_string(i % 50) + "/svc" + std::to_string(i);
}

struct BenchVault {
  std::filesystem::path root;
  crypto::IdentityList identity{crypto::generate_x25519_identity().value()};
  std::unique_ptr<VaultStore> store;

  BenchVault(std::size_t entries, bool pseudonymize) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quillbox-bench-XXXXXX").string();
    root = std::filesystem::path(::mkdtemp(tmpl.data()));
    std::filesystem::create_directories(root / "entries");
    std::ofstream(root / "config.yaml")
        << "vault:\n  pseudonymize_paths: " << (pseudonymize ? "true" : "false") << "\n";
    std::ofstream(root / "identity.age") << "benchmark\n";
    mark_vault_created(root.string()).value();
    store = std::make_unique<VaultStore>(open_vault_store_read_only(root.string()).value());
    std::vector<crypto::Recipient> recipients = collect_vault_recipients(*store, identity).value();
    for (std::size_t i = 0; i < entries; ++i) {
      std::string name = name_of(i);
      SecretBytes sealed = encrypt_entry(name, sample_entry(name), recipients).value();
      std::filesystem::path file =
          root / entry_storage_relative(name, pseudonymize, identity).value();
      std::filesystem::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary)
          .write(reinterpret_cast<const char*>(sealed.data()), static_cast<long>(sealed.size()));
    }
    SharedReadBudget budget;
    rebuild_manifest(*store, identity, budget, pseudonymize).value();
  }
  ~BenchVault() { std::filesystem::remove_all(root); }
};

inline BenchVault& vault(std::size_t entries, bool pseudonymize) {
  static std::map<std::pair<std::size_t, bool>, std::unique_ptr<BenchVault>> vaults;
  auto& slot = vaults[{entries, pseudonymize}];
  if (!slot) slot = std::make_unique<BenchVault>(entries, pseudonymize);
  return *slot;
}

inline BenchVault& vault_of(const benchmark::State& state) {
  return vault(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
}

inline void sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"entries", "pseudonymized"});
  for (int pseudonymized : {0, 1}) {
    for (int entries : {1000, 10000}) b->Args({entries, pseudonymized});
  }
  b->Unit(benchmark::kMillisecond);
}

}  // namespace quillbox::store
