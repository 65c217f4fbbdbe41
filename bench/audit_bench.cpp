// The audit log on its hot paths: one append (lock, catch-up, tag, write, sync) as every agent
// action pays it, opening a long log and appending to it as every audited command does (the
// chain's tag is found by reading the log), and checking a chain as the export does.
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

// Every audited command opens the log and appends one record to it; the log here holds
// state.range(0) bytes of tagged records, as weeks of use leave it (rotation waits for 100 MiB).
void BM_OpenLongAuditLogAndAppend(benchmark::State& state) {
  std::string dir = std::filesystem::temp_directory_path() / "quillbox-audit-bench-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  std::filesystem::path path = std::filesystem::path(dir) / audit_log_name("claude");
  std::uintmax_t size = 0;
  {
    std::ofstream log(path);
    LogEntry e = sample_event();
    e.hmac = std::string(64, 'a');
    std::string line = encode_log_entry_json(e) + "\n";
    for (; size < static_cast<std::uintmax_t>(state.range(0)); size += line.size()) log << line;
  }
  core::MemoryKeyring keyring;
  AuditRotationPolicy policy;
  policy.max_age.reset();
  for (auto _ : state) {
    auto logger = open_audit_logger("claude", dir, keyring, policy);
    if (!logger) {
      state.SkipWithError(logger.error().message.c_str());
      break;
    }
    if (!append_audit_record(*logger, sample_event())) state.SkipWithError("append failed");
    // The log keeps its size, so every iteration reads the same log.
    state.PauseTiming();
    std::filesystem::resize_file(path, size);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_OpenLongAuditLogAndAppend)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMicrosecond);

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
