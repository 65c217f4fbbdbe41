// Staging intake sources: each file is checked (a regular file, never through a symbolic link,
// the same file with the same size and time before, during and after the read, within the
// per-source limit), copied into the run's private spool, read back and compared, hashed and
// sniffed. Also the spool itself and the scan of a watched directory.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_ops.hpp"
#include "base/files.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "sync/intake/intake_record.hpp"

namespace quillbox::sync {

inline constexpr std::uint64_t kIntakeSourceLimit = 1048576;

// The failure of one source; its text is the record's reason.
struct IntakeSourceError {
  enum class Kind : std::uint8_t {
    kEmpty,             // "read {path}: EOF"
    kNotStable,         // "source is not a stable regular file: {detail}"
    kStat,              // the complete message "stat {quoted}: lstat {path}: {error}"
    kTooLarge,          // "source exceeds limit"
    kCopyVerification,  // "staged copy verification failed"
    kIo,                // "I/O failed: {error}"
  };
  Kind kind = Kind::kIo;
  std::string detail;

  static IntakeSourceError io(const IoError& error) { return {Kind::kIo, error.text()}; }
  static IntakeSourceError not_stable(std::string what) { return {Kind::kNotStable, std::move(what)}; }

  std::string text() const;
  // "error" for an empty source, a failed verification and I/O; "skipped" otherwise.
  IntakeStatus status() const;
};

// The private directory of one run (mode 0700, "quillbox-intake-" and six random characters in
// TMPDIR, or /tmp), removed with everything in it when the spool goes.
class IntakeSpool {
 public:
  IntakeSpool() = default;
  explicit IntakeSpool(std::string path) : path_(std::move(path)) {}
  ~IntakeSpool() { remove(); }
  IntakeSpool(IntakeSpool&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  IntakeSpool& operator=(IntakeSpool&& other) noexcept;
  IntakeSpool(const IntakeSpool&) = delete;
  IntakeSpool& operator=(const IntakeSpool&) = delete;

  const std::string& path() const { return path_; }
  void remove();

 private:
  std::string path_;
};

// The spool parent is TMPDIR when set (even empty), else "/tmp"; it is created when missing and
// must be a directory itself, not a link to one ("spool parent is not a directory").
Result<IntakeSpool, IntakeSourceError> create_intake_spool(std::string_view parent,
                                                           FileOps& ops = real_file_ops());
// The parent create_intake_spool uses for this process.
std::string intake_spool_parent();

// A spool file read back whole (no link followed), at most the per-source limit and one byte.
Result<SecretBytes, IoError> read_spool_file(const std::string& path,
                                             FileOps& ops = real_file_ops());

// Six unpredictable letters and digits, for the names in the spool.
Result<std::string, IoError> random_spool_suffix(FileOps& ops = real_file_ops());

// Stages one source into the spool. Never fails as a whole: a failure is the record's status
// and reason; on "ok" the record has the staged copy, the provenance and the suggestions.
IntakeRecord stage_intake_source(std::string_view path, std::uint64_t limit,
                                 const std::string& spool_dir, FileOps& ops = real_file_ops());

// What a watcher remembers between scans; the key set is never written anywhere.
struct IntakeWatchState {
  std::string directory;
  std::uint64_t limit = kIntakeSourceLimit;
  std::int64_t debounce_nanos = 5'000'000'000;
  std::set<std::string> staged_keys;  // "{path}:{size}:{mtime}"
};

struct WatchScan {
  std::size_t candidates = 0;
  std::vector<IntakeRecord> records;     // every record, in staging order
  std::vector<std::string> staged;       // the spool paths of the "ok" records
  std::vector<std::string> skips;        // "{name}: {reason}"
  std::vector<std::string> errors;       // "{name}: {reason}", and unreadable entries
};

// One scan: names in byte order, hidden names, non-regular files, files younger than the
// debounce and files already staged unchanged passed over; the rest staged in path order. Only
// a directory that cannot be listed fails (kIo).
Result<WatchScan, IntakeSourceError> scan_watch_directory(IntakeWatchState& state,
                                                          IntakeTime now,
                                                          const std::string& spool_dir,
                                                          FileOps& ops = real_file_ops());

}  // namespace quillbox::sync
