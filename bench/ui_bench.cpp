// The terminal UI's start-up over 1k and 10k entries (the names listed, every entry decrypted
// once through the read admission for its update time, the first frame drawn) and the second
// pass of the "updated" sort, when every update time is cached and only the sort runs.
#include <benchmark/benchmark.h>

#include <random>

#include "bench_vault.hpp"
#include "cli/commands/ui/browser.hpp"
#include "platform/clipboard.hpp"

namespace quillbox::cli {
namespace {

// Every approval refused: the start-up never asks.
class NoGate final : public EntryReadGate {
 public:
  Result<core::ValueApproval, GateRefusal> approve_entry_reads(const ValueAccessRequest&) override {
    return unexpected(GateRefusal::kApprovalUnavailable);
  }
  Result<void, GateRefusal> record_entry_release(const core::ValueApproval&) override {
    return unexpected(GateRefusal::kApprovalUnavailable);
  }
};

struct Browser {
  explicit Browser(store::BenchVault& bench)
      : vault{bench.root.string(),
              {},
              "{}",
              bench.identity.clone(),
              store::open_vault_store_read_only(bench.root.string()).value()},
        clipboard(
            platform::spawn_ui_clipboard_thread(platform::new_unavailable_clipboard()).value()),
        state(vault, gate, false, *clipboard, std::chrono::seconds(30)) {}

  sync::OpenedVault vault;
  NoGate gate;
  std::unique_ptr<platform::UiClipboardHandle> clipboard;
  TuiState state;
};

void BM_UiStartup(benchmark::State& bench) {
  store::BenchVault& v = store::vault_of(bench);
  for (auto _ : bench) {
    Browser browser(v);
    if (auto loaded = reload_entries(browser.state, std::nullopt, true); !loaded) {
      bench.SkipWithError(loaded.error().c_str());
      return;
    }
    std::vector<std::string> frame = render_tui_frame(browser.state, 160, 50, true);
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_UiStartup)->Apply(store::sizes);

void BM_UiUpdatedSortSecondPass(benchmark::State& bench) {
  store::BenchVault& v = store::vault_of(bench);
  Browser browser(v);
  if (auto loaded = reload_entries(browser.state, std::nullopt, true); !loaded) {
    bench.SkipWithError(loaded.error().c_str());
    return;
  }
  // The generated entries share one time; spread them so that the sort has work to do.
  std::mt19937_64 random(7);
  for (auto& [name, time] : browser.state.update_times) {
    if (random() % 10 != 0)
      time = UpdateInstant{1700000000 + static_cast<std::int64_t>(random() % 100000000), 0};
  }
  browser.state.sort = SortOrder::kUpdatedDown;
  for (auto _ : bench) {
    if (auto rebuilt = rebuild_rows(browser.state); !rebuilt) {
      bench.SkipWithError(rebuilt.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(browser.state.rows);
  }
}
BENCHMARK(BM_UiUpdatedSortSecondPass)->Apply(store::sizes);

}  // namespace
}  // namespace quillbox::cli
