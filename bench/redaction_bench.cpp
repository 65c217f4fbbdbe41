// Redaction runs over whole command outputs and upstream responses: a megabyte of log text
// through the built-in patterns, and through the known-value filter with a realistic number of
// injected values.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/redaction.hpp"

namespace {

std::string log_text(std::size_t size, bool with_credentials = true) {
  const std::string lines[] = {
      "2024-05-01T10:00:00Z INFO request served in 12ms path=/api/v1/items status=200\n",
      "2024-05-01T10:00:01Z DEBUG connecting to db.internal:5432 as service user\n",
      "2024-05-01T10:00:02Z WARN retrying upstream call, attempt 2 of 5, backoff 250ms\n",
      "2024-05-01T10:00:03Z INFO Authorization: Bearer abcDEF123 for alice@example.com\n",
      "2024-05-01T10:00:04Z INFO client 192.168.1.10 card 4111 1111 1111 1111 accepted\n",
  };
  std::string text;
  std::size_t kinds = with_credentials ? 5 : 3;
  for (std::size_t i = 0; text.size() < size; ++i) text += lines[i % kinds];
  return text;
}

void BM_CredentialPatterns(benchmark::State& state) {
  std::string text = log_text(static_cast<std::size_t>(state.range(0)));
  quillbox::core::CredentialPatternDetector detector = quillbox::core::build_redaction_detectors();
  for (auto _ : state) benchmark::DoNotOptimize(detector.redact_matches(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_CredentialPatterns)->Arg(64 << 10)->Arg(1 << 20);

void BM_CredentialPatternsCleanText(benchmark::State& state) {
  std::string text = log_text(1 << 20, false);
  quillbox::core::CredentialPatternDetector detector = quillbox::core::build_redaction_detectors();
  for (auto _ : state) benchmark::DoNotOptimize(detector.redact_matches(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_CredentialPatternsCleanText);

void BM_SecretValues(benchmark::State& state) {
  std::string text = log_text(1 << 20);
  std::vector<std::string> values;
  for (int i = 0; i < state.range(0); ++i) values.push_back("s3cr3t-value-" + std::to_string(i));
  values.push_back("backoff");
  std::vector<std::string_view> views(values.begin(), values.end());
  for (auto _ : state) {
    benchmark::DoNotOptimize(quillbox::core::redact_secret_values(text, views));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_SecretValues)->Arg(8)->Arg(32);

}  // namespace
