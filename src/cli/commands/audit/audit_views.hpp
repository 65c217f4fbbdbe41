// `audit` and `agent audit`: the recent records of one agent's audit log in the vault directory,
// as a table or JSON. Plain readers: no keyring, no chain check (`audit export --verify-hmac` and
// the chain verifier do that). `audit rotate-key` replaces the vault's audit key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/environment.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/vault_paths.hpp"
#include "store/audit/audit_export.hpp"
#include "store/audit/audit_record.hpp"

namespace quillbox::cli {

// A since text as nanoseconds: "{n}d" whole days (what follows the digits ignored), "0", "+0"
// and "-0" zero, else a Go duration; nothing when it is none of these.
__extension__ typedef __int128 SinceNanos;
std::optional<SinceNanos> parse_since_duration(std::string_view text);

// Whether a record stays: with `failed` only records whose ok is false; with a bound only
// records stamped at or after it (a ts that does not read is dropped).
bool audit_log_since_filter(bool failed, std::optional<SinceNanos> lower_bound,
                            const store::LogEntry& record);

struct AuditLogOptions {
  std::string agent = "default";
  std::int64_t tail = 20;
  std::string since;
  bool failed = false;
  bool json = false;
};
CommandResult run_audit_log(const VaultSelection& vault, const AuditLogOptions& options,
                            const Environment& env = process_environment());

struct AgentAuditOptions {
  std::string agent;
  std::int64_t limit = 50;
  std::string since;
  std::string format = "table";
};
CommandResult run_agent_audit(const VaultSelection& vault, const AgentAuditOptions& options);

CommandResult run_audit_rotate_key(const VaultSelection& vault);

// `audit export`: every agent's records (rotated files included) of the selected vault's logs,
// filtered, with --verify-hmac checked against the vault's current audit key, as JSON or a table
// to standard output or the output file; the summary line on standard error.
struct AuditExportRequest {
  store::AuditExportOptions options;
  bool verify = false;
  std::optional<std::string> output;
};
CommandResult run_audit_export(const VaultSelection& vault, const AuditExportRequest& request);

}  // namespace quillbox::cli
