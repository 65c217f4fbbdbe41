// One tools/call through an agent's vault tool runtime, as the agent server runs it: the call
// front (context, rate limit, approvals), the dispatcher's choice of body, the body and the audit
// tail. health answers from the runtime's facts alone, so it measures the dispatch itself;
// get_entry_metadata reads and decrypts one entry; an unlisted name is refused by the generic
// runtime. The last benchmark adds the server's JSON-RPC side (decoding, authorisation, the
// answer line).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>

#include "bench_vault.hpp"
#include "cli/server/vault_runtime.hpp"
#include "core/config_read.hpp"
#include "json/reader.hpp"
#include "mcp/runtime/store_runtime.hpp"
#include "mcp/server/session.hpp"
#include "platform/clipboard.hpp"

namespace quillbox::cli {
namespace {

std::shared_ptr<mcp::McpRuntime> bench_runtime() {
  static std::shared_ptr<mcp::McpRuntime> runtime = [] {
    store::BenchVault& v = store::vault(10, false);
    std::ofstream(v.root / "config.yaml")
        << "vault:\n  pseudonymize_paths: false\nagents:\n  bench:\n    allowedPaths: ['*']\n"
           "defaultAgent: bench\n";
    static core::Config config = core::load_config((v.root / "config.yaml").string()).value();
    AgentRuntimeRequest request;
    request.vault_dir = v.root.string();
    request.agent_name = "bench";
    request.profile = core::find_agent_config(config, "bench");
    request.config = &config;
    request.transport = "stdio";
    request.auth_method = "passphrase";
    request.identities = &v.identity;
    request.keyring = std::make_shared<core::MemoryKeyring>();
    request.clipboard = platform::new_unavailable_clipboard();
    std::shared_ptr<mcp::McpRuntime> built = build_vault_runtime(request).value();
    // A benchmark calls far faster than any agent: the rate, sweep and night rules still run
    // but stay quiet, so that no call is measured with the anomaly records they would write.
    mcp::AnomalyState& rules = dynamic_cast<mcp::StoreRuntime&>(*built).guards().anomaly.state;
    rules.rate_threshold = SIZE_MAX;
    rules.sweep_threshold = SIZE_MAX;
    rules.off_hours_start = rules.off_hours_end = 0;
    return built;
  }();
  return runtime;
}

struct Call {
  const char* tool;
  const char* arguments;
};
const Call kCalls[] = {
    {"health", "{}"},
    {"get_entry_metadata", R"({"path":"team0/svc0"})"},
    {"no_such_tool", "{}"},
};

void BM_ToolsCallFront(benchmark::State& state) {
  const Call& call = kCalls[state.range(0)];
  std::shared_ptr<mcp::McpRuntime> runtime = bench_runtime();
  json::JsonValue arguments = json::parse_json(call.arguments).value();
  state.SetLabel(call.tool);
  for (auto _ : state) benchmark::DoNotOptimize(runtime->call(call.tool, arguments));
}
BENCHMARK(BM_ToolsCallFront)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_ToolsCallRequest(benchmark::State& state) {
  mcp::SessionConfig config;
  config.runtime = bench_runtime();
  mcp::McpSession session = mcp::new_agent_session(config);
  (void)mcp::decode_stdio_frame(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})", session)
      .value();
  constexpr std::string_view kLine =
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"health","arguments":{}}})";
  for (auto _ : state) benchmark::DoNotOptimize(mcp::decode_stdio_frame(kLine, session));
}
BENCHMARK(BM_ToolsCallRequest)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillbox::cli
