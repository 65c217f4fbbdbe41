// The writing side of the audit log: one logger per agent and vault, appending one record per
// line to "audit-{agent}.log" in the vault directory with its time, key ID and chained tag, and
// rotating the file by size and by idle age.
//
// Appends are safe between loggers, threads and processes: each append holds an exclusive flock
// on the log, first reads any lines other writers added since its own last one (and follows the
// log to its new file when another writer rotated it), chains over the newest tag it found, and
// writes its line in one write. So the records of one log form a single valid chain, across its
// rotated files too, however many writers share it. A logger may itself be shared between
// threads.
//
// Every failure is returned: callers warn and carry on, but a record is never dropped silently.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "base/warning_sink.hpp"
#include "core/keyring.hpp"
#include "crypto/random.hpp"
#include "store/audit/audit_error.hpp"
#include "store/audit/audit_record.hpp"

namespace quillbox::store {

// The agent name of records written by the command-line commands.
inline constexpr std::string_view kCommandLineAuditAgent = "quillbox";

// Written into a record whose writer left ts empty.
inline constexpr std::string_view kAuditEpochTime = "1970-01-01T00:00:00Z";

struct AuditRotationPolicy {
  // Rotate before an append once the log holds at least this many bytes.
  std::uint64_t max_size = 104857600;
  // Rotated files kept after a rotation.
  std::uint64_t max_backups = 5;
  // Rotate before an append once the log was last written this long ago, and delete rotated
  // files this old when rotating. No age rule when absent.
  std::optional<std::chrono::nanoseconds> max_age = std::chrono::hours(24 * 30);
};

// The services a logger uses; tests replace them.
struct AuditServices {
  FileOps* ops = &real_file_ops();
  const SessionClock* clock = &system_clock();
  crypto::RandomSource* random = &crypto::system_random();  // for a first audit key
  WarningSink* warnings = &stderr_warnings();               // damaged lines
};

class AuditLogger {
 public:
  AuditLogger(AuditLogger&&) noexcept;
  AuditLogger& operator=(AuditLogger&&) noexcept;
  // Closes the log and wipes the key.
  ~AuditLogger();

  // The vault directory joined with "audit-{agent}.log".
  const std::string& path() const;
  // audit_key_id of the vault's audit key.
  const std::string& kid() const;

  struct State;

 private:
  friend Result<AuditLogger, AuditError> open_audit_logger(std::string_view, std::string_view,
                                                           core::KeyringBackend&,
                                                           const AuditRotationPolicy&,
                                                           const AuditServices&);
  friend Result<void, AuditError> append_audit_record(AuditLogger&, LogEntry);
  explicit AuditLogger(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

// Opens the log of agent in vault_dir, creating it with mode 0600, with the vault's audit key
// (create_audit_key). The agent name may not hold "/", "\" or "..", nor be "." ("invalid audit
// agent name"); the empty name is the log "audit-.log". The chain continues from the last tag in
// the log or, when the log holds no tagged record yet, from the last tag of its newest rotated
// file; the log is read from its end back to that record, so opening costs the same however long
// the log. A line there that is not UTF-8 is skipped, as the readers skip it, so the chain goes
// on from the record before it; the warnings sink is told the file and the line and how to
// remove it, once per line in a process. Lines before the last tagged record are not read.
Result<AuditLogger, AuditError> open_audit_logger(std::string_view agent,
                                                  std::string_view vault_dir,
                                                  core::KeyringBackend& keyring,
                                                  const AuditRotationPolicy& policy,
                                                  const AuditServices& services = {});

// Rotates the log first when a rule is due, then fills in ts (the epoch when empty), kid and
// hmac, writes the record as one line and forces it to storage. Texts that are not UTF-8 are
// written with U+FFFD in place of the invalid bytes: one such line would end every reader's
// view of the log. After a rotation failed past the data-safety check the logger is closed for
// good ("audit logger is closed"); the caller opens a new one.
Result<void, AuditError> append_audit_record(AuditLogger& logger, LogEntry record);

}  // namespace quillbox::store
