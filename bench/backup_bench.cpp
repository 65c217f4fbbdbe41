// Backup of a 1,000-entry vault: the archive writer over a vault tree of 1,000 entry files, the
// verification by restore that the pre-migration backup adds, and a restore over an existing
// vault (its staged copy, the synced members and the swap).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "store/vault/generation_marker.hpp"
#include "sync/archive/backup_verify.hpp"
#include "sync/archive/backup_writer.hpp"
#include "sync/archive/restore.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillbox::sync;

struct BenchVault {
  fs::path dir =
      fs::temp_directory_path() / ("quillbox-backup-bench-" + std::to_string(::getpid()));
  fs::path root = dir / "vault";
  BenchVault() {
    fs::create_directories(root);
    std::ofstream(root / "identity.age") << std::string(400, 'i');
    std::string body(700, 'c');  // about the size of a small age-encrypted entry
    for (int i = 0; i < 1000; ++i) {
      fs::path file = root / "entries" / ("group" + std::to_string(i % 20)) /
                      ("entry" + std::to_string(i) + ".age");
      fs::create_directories(file.parent_path());
      body[i % body.size()] = static_cast<char>('a' + i % 26);
      std::ofstream(file) << body;
    }
  }
  ~BenchVault() { fs::remove_all(dir); }
};

void BM_BackupArchive1000(benchmark::State& state) {
  BenchVault vault;
  std::string archive = (vault.dir / "backup.tar.gz").string();
  for (auto _ : state) {
    auto written = write_backup_archive(vault.root.string(), archive, false, {}, {});
    if (!written) state.SkipWithError(written.error().c_str());
    benchmark::DoNotOptimize(written);
  }
}
BENCHMARK(BM_BackupArchive1000)->Unit(benchmark::kMillisecond);

void BM_BackupWithVerification1000(benchmark::State& state) {
  BenchVault vault;
  std::string archive = (vault.dir / "backup.tar.gz").string();
  for (auto _ : state) {
    auto written =
        write_backup_archive(vault.root.string(), archive, false, {true, false, false}, {});
    auto verified = verify_backup_by_restore(vault.root.string(), archive, vault.dir.string());
    if (!verified) state.SkipWithError(verified.error().c_str());
    benchmark::DoNotOptimize(written);
  }
}
BENCHMARK(BM_BackupWithVerification1000)->Unit(benchmark::kMillisecond);

void BM_RestoreOverVault1000(benchmark::State& state) {
  BenchVault vault;
  std::string archive = (vault.dir / "backup.tar.gz").string();
  std::string target = (vault.dir / "restored").string();
  if (auto written = write_backup_archive(vault.root.string(), archive, false, {}, {}); !written) {
    state.SkipWithError(written.error().c_str());
    return;
  }
  // The first restore makes the vault the later ones replace.
  if (auto first = restore_backup_archive(target, archive, {}); !first) {
    state.SkipWithError(first.error().message.c_str());
    return;
  }
  (void)quillbox::store::mark_vault_created(target);
  for (auto _ : state) {
    auto restored = restore_backup_archive(target, archive, {});
    if (!restored) state.SkipWithError(restored.error().message.c_str());
    benchmark::DoNotOptimize(restored);
  }
}
BENCHMARK(BM_RestoreOverVault1000)->Unit(benchmark::kMillisecond);

}  // namespace
