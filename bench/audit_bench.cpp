// The audit log on its hot paths: one append (lock, catch-up, tag, write, sync) as every agent
// action pays it, opening a long log as every audited command does (the chain's tag is found by
// reading the log), and checking a chain as the export does.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/hex.hpp"
#include "core/keyring.hpp"
#include "store/audit/audit_files.hpp"
#include "store/audit/audit_logger.hpp"
#include "store/audit/audit_verify.hpp"

namespace {

using namespace quillbox;
using namespace quillbox::store;

LogEntry sample_event() {
  LogEntry e;
  e.ts = "2025-01-02T03:04:05.123456789Z";
  e.agent = "claude";
  e.action = "get_entry";
  e.path = "work/aws";
  e.transport = "stdio";
  e.req_id = "req-0123456789";
  e.ok = true;
  return e;
}

void BM_AppendAuditRecord(benchmark::State& state) {
  std::string dir = std::filesystem::temp_directory_path() / "quillbox-audit-bench-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  core::MemoryKeyring keyring;
  AuditRotationPolicy policy;
  policy.max_age.reset();
  auto logger = open_audit_logger("claude", dir, keyring, policy);
  if (!logger) {
    state.SkipWithError(logger.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    if (!append_audit_record(*logger, sample_event())) state.SkipWithError("append failed");
  }
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AppendAuditRecord);

// A log of state.range(0) records, as a month of use leaves it.
void BM_OpenLongAuditLog(benchmark::State& state) {
  std::string dir = std::filesystem::temp_directory_path() / "quillbox-audit-bench-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  {
    std::ofstream log(std::filesystem::path(dir) / audit_log_name("claude"));
    LogEntry e = sample_event();
    e.hmac = std::string(64, 'a');
    std::string line = encode_log_entry_json(e) + "\n";
    for (std::int64_t i = 0; i < state.range(0); ++i) log << line;
  }
  core::MemoryKeyring keyring;
  AuditRotationPolicy policy;
  policy.max_age.reset();
  for (auto _ : state) {
    auto logger = open_audit_logger("claude", dir, keyring, policy);
    if (!logger) state.SkipWithError(logger.error().message.c_str());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_OpenLongAuditLog)->Arg(5000)->Arg(50000);

void BM_VerifyAuditChain(benchmark::State& state) {
  Bytes key(kAuditKeySize, 7);
  std::vector<LogEntry> records;
  Bytes previous;
  for (int i = 0; i < 1000; ++i) {
    LogEntry e = sample_event();
    e.kid = audit_key_id(key);
    e.hmac = compute_audit_mac(key, previous, e);
    previous = *decode_mac_hex(e.hmac);
    records.push_back(std::move(e));
  }
  AuditKeySet keys;
  keys.emplace(audit_key_id(key), SecretBytes(ByteView(key)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(verify_audit_chain(records, keys, audit_key_id(key)));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(records.size()));
}
BENCHMARK(BM_VerifyAuditChain);

}  // namespace
