// The agent and audit views on their large inputs: `agent list` and `agent token list` over a
// registry of 10,000 tokens (read, filtered, laid out), and `audit --tail 20` over a 100 MiB log,
// which must cost only the tail: the figure to watch is that it stays flat as the log grows.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cli/commands/agent/agent_reports.hpp"
#include "cli/commands/agent/token_view.hpp"
#include "cli/commands/audit/audit_log_reading.hpp"

namespace {

using namespace quillbox;

std::string make_temp_dir() {
  std::string dir = std::filesystem::temp_directory_path() / "quillbox-views-bench-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) return {};
  return dir;
}

// 10,000 tokens over 100 agents, every fifth revoked, a tenth of them expired.
std::string write_registry(const std::string& dir) {
  std::ofstream out(dir + "/mcp-tokens.json");
  out << "{\"version\":2,\"tokens\":{";
  for (int i = 0; i < 10000; ++i) {
    std::string id = "tok-20250101-" + std::to_string(10000000 + i);
    out << (i > 0 ? "," : "") << "\"" << id << "\":{\"id\":\"" << id
        << "\",\"label\":\"bench\",\"hash\":\"" << std::string(64, 'a')
        << "\",\"prefix\":\"abcd\",\"allowed_tools\":[\"get_entry\",\"list_entries\"],"
        << "\"agent_name\":\"agent-" << (i % 100) << "\",\"created_at\":\"2025-01-01T00:00:00Z\","
        << "\"expires_at\":\"" << (i % 10 == 0 ? "2001" : "2099") << "-01-01T00:00:00Z\","
        << "\"last_used_at\":\"2025-06-01T10:00:00+02:00\",\"revoked\":"
        << (i % 5 == 0 ? "true" : "false") << "}";
  }
  out << "}}\n";
  return dir;
}

void BM_AgentListOver10000Tokens(benchmark::State& state) {
  std::string dir = make_temp_dir();
  write_registry(dir);
  core::AgentProfiles agents;
  for (int i = 0; i < 100; ++i) agents["agent-" + std::to_string(i)] = core::AgentProfile{};
  for (auto _ : state) {
    auto tokens = cli::read_token_registry_file(dir);
    if (!tokens) state.SkipWithError(tokens.error().c_str());
    auto rows = cli::build_agent_list_rows(agents, *tokens, "/nonexistent");
    benchmark::DoNotOptimize(cli::agent_list_table(rows));
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AgentListOver10000Tokens)->Unit(benchmark::kMillisecond);

void BM_AgentTokenListOver10000Tokens(benchmark::State& state) {
  std::string dir = make_temp_dir();
  write_registry(dir);
  for (auto _ : state) {
    auto tokens = cli::read_token_registry_file(dir);
    if (!tokens) state.SkipWithError(tokens.error().c_str());
    std::size_t kept = 0;
    for (const cli::TokenEntry& entry : *tokens) {
      kept += entry.agent_name == "agent-7" && !cli::is_token_expired(entry.expires_at);
    }
    benchmark::DoNotOptimize(kept);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AgentTokenListOver10000Tokens)->Unit(benchmark::kMillisecond);

// The log size in MiB is the argument: 1 and 100 should cost the same.
void BM_AuditTail20(benchmark::State& state) {
  std::string dir = make_temp_dir();
  std::string path = dir + "/audit-ci.log";
  {
    std::ofstream out(path);
    const std::string line =
        "{\"ts\":\"2025-01-02T03:04:05Z\",\"agent\":\"ci\",\"action\":\"get_entry\",\"path\":"
        "\"work/aws\",\"transport\":\"http\",\"kid\":\"0a1b2c3d\",\"hmac\":\"" +
        std::string(64, 'f') + "\",\"ok\":true}\n";
    std::uint64_t target = static_cast<std::uint64_t>(state.range(0)) * 1024 * 1024;
    for (std::uint64_t written = 0; written < target; written += line.size()) out << line;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  for (auto _ : state) {
    auto tail = cli::read_audit_tail(fd, 20);
    if (!tail || tail->records.size() != 20) state.SkipWithError("tail not read");
    benchmark::DoNotOptimize(tail);
  }
  ::close(fd);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AuditTail20)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
