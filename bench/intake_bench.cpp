// Intake: sniffing and field mapping of 1 MiB sources of every kind (a deep JSON nest among
// them), staging 100 files into a spool, and `intake --dry-run` over 100 files through the binary.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "sync/intake/intake_sniff.hpp"
#include "sync/intake/intake_staging.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using quillbox::sync::IntakeSourceType;

constexpr std::size_t kMiB = 1048576;

std::string repeat_lines(std::string_view line) {
  std::string out;
  while (out.size() + line.size() <= kMiB) out += line;
  return out;
}

std::string json_object() {
  std::string out = "{";
  for (int i = 0; out.size() < kMiB - 64; ++i) {
    out += "\"key_" + std::to_string(i) + "\":\"value-" + std::to_string(i) + "\",";
  }
  out += "\"password\":\"p\"}";
  return out;
}

std::string binary(std::string_view magic) {
  std::string out(magic);
  std::mt19937 random(42);
  while (out.size() < kMiB) out.push_back(static_cast<char>(random()));
  return out;
}

std::string source_of(int kind) {
  switch (kind) {
    case 0:
      return repeat_lines("Password: hunter2 and some notes about it\nplain words here\n");
    case 1:
      return repeat_lines("API_KEY=abcdef0123456789\nDB_HOST=db.internal\n");
    case 2:
      return json_object();
    case 3:
      return "-----BEGIN CERTIFICATE-----\n" + repeat_lines("MIIBszCCAVmgAwIBAgIUJb\n");
    case 4:
      return binary("\x89PNG\r\n\x1a\n");
    case 5:
      return binary("%PDF-1.7\n");
    case 6:
      return binary(std::string_view("PK\x03\x04", 4));
    case 7:
      return binary("");
    default:
      return std::string(kMiB, '[');
  }
}

const char* const kKindNames[] = {"text", "env",     "json",  "certificate", "image",
                                  "pdf",  "archive", "other", "deep_json"};

void BM_SniffAndMap1MiB(benchmark::State& state) {
  const std::string source = source_of(static_cast<int>(state.range(0)));
  state.SetLabel(kKindNames[state.range(0)]);
  for (auto _ : state) {
    IntakeSourceType type = quillbox::sync::sniff_source_type(source);
    auto suggestions = quillbox::sync::map_intake_fields(source, type, "source.txt");
    benchmark::DoNotOptimize(suggestions.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_SniffAndMap1MiB)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);

// 100 small sources of mixed kinds, as a download folder holds them.
struct Folder {
  Folder() : dir(fs::temp_directory_path() / ("quillbox-intake-bench-" + std::to_string(getpid()))) {
    fs::create_directories(dir);
    const std::string samples[] = {"API_KEY=abc\nUSER=bob\n", "Password: x\nUser: y\n",
                                   R"({"client_id":"a","client_secret":"b"})",
                                   "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"};
    for (int i = 0; i < 100; ++i) {
      fs::path file = dir / ("source-" + std::to_string(i) + ".txt");
      std::ofstream(file) << samples[i % 4] << std::string(2048, 'x') << i << "\n";
      files.push_back(file.string());
    }
  }
  ~Folder() { fs::remove_all(dir); }
  fs::path dir;
  std::vector<std::string> files;
};

void BM_StageHundredFiles(benchmark::State& state) {
  Folder folder;
  for (auto _ : state) {
    auto spool = quillbox::sync::create_intake_spool(folder.dir.string());
    for (const std::string& file : folder.files) {
      benchmark::DoNotOptimize(quillbox::sync::stage_intake_source(file, kMiB, spool->path()));
    }
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_StageHundredFiles)->Unit(benchmark::kMillisecond);

void BM_DryRunHundredFilesThroughTheBinary(benchmark::State& state) {
  Folder folder;
  std::vector<char*> argv = {const_cast<char*>(QUILLBOX_BINARY), const_cast<char*>("intake"),
                             const_cast<char*>("--dry-run")};
  for (std::string& file : folder.files) argv.push_back(file.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, QUILLBOX_BINARY, &actions, nullptr, argv.data(), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("intake --dry-run failed");
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_DryRunHundredFilesThroughTheBinary)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
