// Hot text paths: quoting in every error message, printability per character, JSON in every
// machine answer, durations in configuration.
#include <benchmark/benchmark.h>

#include <string>

#include "base/go_duration.hpp"
#include "base/go_quote.hpp"
#include "json/go_json.hpp"
#include "json/reader.hpp"

namespace {

const std::string kMixedText = "work/aws \u00e9t\u00e9 \"quoted\" \ttab \u2028 \U0001F600 end";

std::string sample_json() {
  std::string s = "{\"entries\":[";
  for (int i = 0; i < 200; ++i) {
    if (i) s += ',';
    s += "{\"path\":\"work/item" + std::to_string(i) +
         "\",\"version\":12345,\"ratio\":1.50,\"tags\":[\"a\",\"<b>\"],\"ok\":true}";
  }
  return s + "]}";
}

void BM_QuoteGoString(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(quillbox::quote_go_string(kMixedText));
}
BENCHMARK(BM_QuoteGoString);

void BM_IsPrintableRune(benchmark::State& state) {
  for (auto _ : state) {
    int count = 0;
    for (char32_t cp = 0; cp < 0x3000; ++cp) count += quillbox::is_printable_rune(cp);
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * 0x3000);
}
BENCHMARK(BM_IsPrintableRune);

void BM_ParseJson(benchmark::State& state) {
  std::string text = sample_json();
  for (auto _ : state) benchmark::DoNotOptimize(quillbox::json::parse_json(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseJson);

void BM_ToGoJsonString(benchmark::State& state) {
  auto value = quillbox::json::parse_json(sample_json()).value();
  for (auto _ : state) benchmark::DoNotOptimize(quillbox::json::to_go_json_string(value));
}
BENCHMARK(BM_ToGoJsonString);

void BM_ParseGoDuration(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(quillbox::parse_go_duration("1h2m3.456789s"));
}
BENCHMARK(BM_ParseGoDuration);

}  // namespace
