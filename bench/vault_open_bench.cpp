// Opening a vault and searching it, on vaults of 1,000 and 10,000 entries, plain and
// pseudonymized (bench_vault.hpp): the full open (read-only open with its tree walk, the journal
// check, the legacy-migration marker, the layout marker), the listing by logical name that every
// search starts from (a pseudonymized vault resolves each file through the manifest), and a
// rebuild of the sealed search index (which decrypts every entry; its budget charges at least
// 1024 units per name, so a vault of 10,000 entries is past what one index may hold).
#include <benchmark/benchmark.h>

#include "bench_vault.hpp"
#include "store/entries/search.hpp"
#include "store/entries/search_index.hpp"
#include "store/vault/vault_open.hpp"

namespace quillbox::store {
namespace {

void BM_OpenVault(benchmark::State& state) {
  BenchVault& v = vault_of(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(open_vault_store(v.root.string(), v.identity).value());
  }
}
BENCHMARK(BM_OpenVault)->Apply(sizes);

void BM_SearchEntries(benchmark::State& state) {
  BenchVault& v = vault_of(state);
  for (auto _ : state) benchmark::DoNotOptimize(search_entries(*v.store, v.identity).value());
}
BENCHMARK(BM_SearchEntries)->Apply(sizes);

void BM_BuildSearchIndex(benchmark::State& state) {
  BenchVault& v = vault_of(state);
  for (auto _ : state) benchmark::DoNotOptimize(build_search_index(*v.store, v.identity).value());
}
BENCHMARK(BM_BuildSearchIndex)
    ->ArgNames({"entries", "pseudonymized"})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillbox::store
