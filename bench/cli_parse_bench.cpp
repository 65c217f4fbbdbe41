// The argument parser runs once on every start: a typical line, and a long one through a group.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cli/tree/readers.hpp"

namespace {

void parse(benchmark::State& state, const std::vector<std::string>& args) {
  for (auto _ : state) {
    auto cli = quillbox::cli::tree::parse_command_line(args);
    benchmark::DoNotOptimize(cli);
  }
}

void BM_ParseGet(benchmark::State& state) {
  parse(state, {"quillbox", "--vault", "/srv/vault", "get", "work/aws.password", "--print"});
}
BENCHMARK(BM_ParseGet);

void BM_ParseAgentInstall(benchmark::State& state) {
  parse(state, {"quillbox", "agent", "install", "claude-code", "--tier", "standard", "--http",
                "--dry-run", "--output", "json", "--json"});
}
BENCHMARK(BM_ParseAgentInstall);

}  // namespace
