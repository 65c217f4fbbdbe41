// Building one agent's vault tool runtime, as the agent server does for every HTTP request: on a
// small vault already unlocked (the key derivation is not part of it), with the in-memory
// keyring, without policies and with ten policy files.
#include <benchmark/benchmark.h>

#include <fstream>

#include "bench_vault.hpp"
#include "cli/server/vault_runtime.hpp"
#include "core/config_read.hpp"
#include "platform/clipboard.hpp"

namespace quillbox::cli {
namespace {

void BM_BuildMcpRuntime(benchmark::State& state) {
  store::BenchVault& v = store::vault(10, false);
  std::filesystem::path policies = v.root / "policies";
  std::filesystem::remove_all(policies);
  std::filesystem::create_directories(policies);
  for (int i = 0; i < state.range(0); ++i) {
    std::ofstream(policies / ("p" + std::to_string(i) + ".yaml"))
        << "version: \"1\"\nrules:\n  - name: allow-" << i << "\n    priority: " << i
        << "\n    action: allow\n  - name: deny-" << i << "\n    priority: " << 100 - i
        << "\n    action: deny\n";
  }
  std::ofstream(v.root / "config.yaml")
      << "vault:\n  pseudonymize_paths: false\nagents:\n  bench:\n    allowedPaths: ['*']\n"
         "    canWrite: true\ndefaultAgent: bench\n";
  core::Config config = core::load_config((v.root / "config.yaml").string()).value();

  AgentRuntimeRequest request;
  request.vault_dir = v.root.string();
  request.agent_name = "bench";
  request.profile = core::find_agent_config(config, "bench");
  request.config = &config;
  request.transport = "http";
  request.auth_method = "passphrase";
  request.identities = &v.identity;
  request.keyring = std::make_shared<core::MemoryKeyring>();
  request.clipboard = platform::new_unavailable_clipboard();
  for (auto _ : state) benchmark::DoNotOptimize(build_vault_runtime(request).value());
}
BENCHMARK(BM_BuildMcpRuntime)->ArgName("policies")->Arg(0)->Arg(10)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillbox::cli
