// What help and completion cost on the start of a run: parsing the embedded command document
// (done once, on the first help or completion request), the usage pre-flight that checks every
// command line, and one completion request over the parsed document.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cli/complete/completion_protocol.hpp"
#include "cli/help/cli_artifact.hpp"
#include "cli/help/cobra_usage.hpp"
#include "cli/help/document_text.hpp"

namespace {

void BM_ParseCliDocument(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = quillbox::cli::parse_cli_artifact(quillbox::cli::embedded_cli_document_text());
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_ParseCliDocument)->Unit(benchmark::kMillisecond);

void BM_PreflightGet(benchmark::State& state) {
  std::vector<std::string> words = {"--vault", "/srv/vault", "get", "work/aws.password", "--print"};
  for (auto _ : state) {
    auto outcome = quillbox::cli::check_cobra_command_line(words, {});
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_PreflightGet);

void BM_CompleteFlagNames(benchmark::State& state) {
  (void)quillbox::cli::load_cli_artifact();
  std::vector<std::string> args = {"quillbox", "__complete", "agent", "install", "--"};
  for (auto _ : state) {
    auto answer = quillbox::cli::compute_completion_answer(args, 1, {});
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_CompleteFlagNames);

}  // namespace
