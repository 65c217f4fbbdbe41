// The runtime-access lock and ledger file: every read-modify-write of a vault's limiter state
// ".runtime-access.json" happens under an exclusive advisory lock on ".runtime-access.lock" in the
// vault directory. The wait for the lock is bounded, and every failure of the lock or the files
// fails closed with approval_busy, so a broken or contended limiter never lets a prompt through
// unaccounted.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "core/gate/limiter.hpp"

namespace quillbox::core {

inline constexpr std::string_view kRuntimeAccessLockFile = ".runtime-access.lock";
inline constexpr std::string_view kRuntimeAccessStateFile = ".runtime-access.json";
// A state file is at most a few kilobytes; anything much larger was not written by us.
inline constexpr std::uint64_t kRuntimeAccessStateLimit = 1 << 20;

// How long a lock is waited for, and how often it is tried meanwhile.
struct FlockTiming {
  std::chrono::nanoseconds deadline = std::chrono::milliseconds(200);
  std::chrono::nanoseconds retry_interval = std::chrono::milliseconds(2);
};

struct FlockError {
  bool timed_out = false;
  Errno error;  // when not timed out: why flock failed
};

// Takes an exclusive advisory lock on the open file: tries without blocking, and while another
// holder has it sleeps retry_interval (on the monotonic clock, finishing a sleep a signal cut
// short) and tries again until deadline has passed since the first try. Any failure of flock other
// than "would block" is returned at once.
Result<void, FlockError> flock_with_deadline(int fd, FileOps& ops = real_file_ops(),
                                             const FlockTiming& timing = {});

// The ledger over a vault directory's files. Each call opens its own descriptor, so threads of
// one process exclude each other as processes do.
class FileRuntimeAccessLedger final : public RuntimeAccessLedger {
 public:
  explicit FileRuntimeAccessLedger(std::string vault_dir, FileOps& ops = real_file_ops(),
                                   FlockTiming timing = {});

  // Locks, reads the state (a missing file is the fresh state), runs the step, writes the state
  // back through a private temporary file "{name}.tmp.{pid}.{n}" renamed over it, and syncs the
  // directory. The step's answer, or approval_busy when any lock or file step failed (a failed
  // write replaces the step's answer and leaves the earlier state file as it was).
  Result<void, GateRefusal> update_limiter_state(WallTime now, const Step& step) override;

 private:
  Result<void, GateRefusal> write_state(const std::string& text);

  std::string vault_dir_;
  FileOps& ops_;
  FlockTiming timing_;
};

}  // namespace quillbox::core
