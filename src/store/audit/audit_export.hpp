// Exporting audit evidence: the records of one agent or of every agent of a log directory, their
// rotated files included, optionally with each record's chain status, filtered, and rendered as
// one JSON document or a text table. The command body resolves the vault, loads the key, and
// delivers the document and the summary line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "core/keyring.hpp"
#include "crypto/random.hpp"
#include "store/audit/audit_record.hpp"
#include "store/audit/audit_verify.hpp"

namespace quillbox::store {

struct AuditExportOptions {
  std::string agent;            // empty or "all": every agent found
  std::string action;           // trimmed; when not empty only records with exactly this action
  std::string since;            // "{days}d" or a Go duration; empty: no time window
  std::string format = "json";  // "json", "table" or "text", in any letter case
  bool failed_only = false;
  bool redact_paths = false;
};

struct AuditExportRow {
  LogEntry record;                   // as read; with redaction its path is emptied
  std::string verify_status;         // with verification, else empty
  std::string redacted_path;         // with redaction, redact_audit_path of the path as read
  std::string source_file;           // the file's name (empty when not UTF-8)
  std::uint64_t original_index = 0;  // position in the agent's records across all its files
};

struct AuditExportSummary {
  std::vector<AuditExportRow> rows;
  // Among the exported rows; unverifiable ones are not counted.
  std::uint64_t verified = 0;
  std::uint64_t legacy = 0;
  std::uint64_t tampered = 0;
};

// The directory the earlier tool exported from: ".quillbox" in the home directory, the default
// vault directory of the legacy layout.
std::string legacy_audit_directory(std::string_view home);

// Collects, filters and renders the logs in audit_dir (created, mode 0777 less the umask, when
// missing), appending the document to out only when everything succeeded. With verify each
// agent's whole chain is checked with keys and current_kid before filtering. Errors are the
// command's texts: "create audit directory: {}", "read audit directory: {}", "read audit
// directory entry: {}", "invalid agent name", "load agent {}: {}", "unsupported export format:
// {}".
Result<AuditExportSummary, std::string> export_audit_logs(
    std::string_view audit_dir, const AuditExportOptions& options, bool verify,
    const AuditKeySet& keys, std::string_view current_kid, std::string& out,
    FileOps& ops = real_file_ops(), const SessionClock& clock = system_clock());

// Whether a record dated ts is inside the window since, counted back from now. A window that
// does not read filters nothing; a time that is not RFC 3339 is outside every window.
bool audit_record_since_filter(std::string_view since, std::string_view ts, WallTime now);

// The text when it has at most width characters, else its first width - 3 characters and "...".
std::string truncate_with_dots(std::string_view text, std::size_t width);

// "Exported {} audit entries", the counts when any was verified or tampered, a line feed.
std::string audit_export_summary_line(const AuditExportSummary& summary);

// The keys of --verify-hmac: the vault's current audit key alone (made and stored when the vault
// has none). Records of rotated-away keys therefore show as unverifiable. "load HMAC key: {}".
struct AuditVerifyKeys {
  AuditKeySet keys;
  std::string current_kid;
};
Result<AuditVerifyKeys, std::string> load_audit_verify_keys(
    std::string_view vault_dir, core::KeyringBackend& keyring,
    crypto::RandomSource& random = crypto::system_random(), FileOps& ops = real_file_ops());

// Writes the document to the --output path atomically, creating its missing parent directories
// with mode 0700: "create output directory: {}", "create output file: {}".
Result<void, std::string> write_audit_export_file(const std::string& path,
                                                  std::string_view document,
                                                  FileOps& ops = real_file_ops());

}  // namespace quillbox::store
