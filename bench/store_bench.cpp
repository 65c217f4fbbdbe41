// Entry operations on vaults of 1,000 and 10,000 entries, plain and pseudonymized: writing one
// entry (which rewrites the whole manifest), the manifest update of a write alone (staged, then
// committed), the in-place edit of the manifest's text for one write, reading one entry, listing
// the names (a pseudonymized vault decrypts every file for its name), and a listing with every
// entry's view as `list` and `find` take it (each file read and digested, the views from the
// entry summaries a first listing stored). The vaults are those of bench_vault.hpp.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_vault.hpp"
#include "store/entries/entry_read.hpp"
#include "store/entries/entry_write.hpp"
#include "store/manifest/manifest.hpp"
#include "store/manifest/manifest_splice.hpp"
#include "store/vault/unlocked_vault.hpp"

namespace quillbox::store {
namespace {

constexpr std::string_view kNow = "2024-05-01T10:00:00Z";

void BM_WriteEntry(benchmark::State& state) {
  BenchVault& v = vault_of(state);
  Entry entry = sample_entry(name_of(7));
  for (auto _ : state) write_entry(*v.store, name_of(7), entry, v.identity, kNow).value();
}
BENCHMARK(BM_WriteEntry)->Apply(sizes);

void BM_RecordManifestWrite(benchmark::State& state) {
  BenchVault& v = vault_of(state);
  Bytes ciphertext(600, 0x61);
  const std::string name = name_of(7);
  for (auto _ : state) {
    stage_manifest_update(*v.store, ManifestChange{name, ByteView(ciphertext)}, v.identity).value();
    commit_staged_manifest(*v.store).value();
  }
}
BENCHMARK(BM_RecordManifestWrite)->Apply(sizes);

void BM_SpliceManifest(benchmark::State& state) {
  Manifest manifest;
  manifest.generation = 7;
  for (std::size_t i = 0; i < static_cast<std::size_t>(state.range(0)); ++i) {
    manifest.entries[name_of(i)] = {std::string(64, 'a'), 2012, std::string(kNow)};
  }
  SecretBytes text = serialize_manifest_json(manifest);
  ManifestEdits edits{{name_of(7), ManifestEntry{std::string(64, 'b'), 2013, std::string(kNow)}}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(splice_manifest_json(as_text(text.span()), edits, kNow));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_SpliceManifest)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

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

// Range 2: the detail of the views (0 whole, 1 the fields, 2 none).
void BM_ListViews(benchmark::State& state) {
  BenchVault& v = vault_of(state);
  auto detail = static_cast<EntryViewDetail>(state.range(2));
  auto every = [](std::string_view) { return true; };
  UnlockedVault(*v.store, v.identity).list_entry_views_counted(every).value();
  for (auto _ : state) {
    UnlockedVault vault(*v.store, v.identity);
    benchmark::DoNotOptimize(vault.list_entry_views_counted(every, detail).value());
  }
}
BENCHMARK(BM_ListViews)
    ->ArgNames({"entries", "pseudonymized", "detail"})
    ->Args({1000, 0, 1})
    ->Args({10000, 0, 0})
    ->Args({10000, 0, 1})
    ->Args({10000, 0, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace quillbox::store
