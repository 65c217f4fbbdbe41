#include "core/gate/runtime_access_file.hpp"

#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/file_write_gate.hpp"
#include "base/files.hpp"

namespace quillbox::core {
namespace {

// Numbers the temporary files of this process, so concurrent writers never share one.
std::atomic<std::uint64_t> temp_counter{0};

void sleep_monotonic(std::chrono::nanoseconds duration) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  timespec request{static_cast<time_t>(seconds.count()),
                   static_cast<long>((duration - seconds).count())};
  timespec remaining{};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &request, &remaining) == EINTR) request = remaining;
}

std::string join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

}  // namespace

Result<void, FlockError> flock_with_deadline(int fd, FileOps& ops, const FlockTiming& timing) {
  auto deadline = std::chrono::steady_clock::now() + timing.deadline;
  for (;;) {
    auto locked = ops.flock(fd, LOCK_EX | LOCK_NB);
    if (locked) return {};
    if (locked.error().code != EWOULDBLOCK) return unexpected(FlockError{false, locked.error()});
    if (std::chrono::steady_clock::now() >= deadline) return unexpected(FlockError{true, {}});
    sleep_monotonic(timing.retry_interval);
  }
}

FileRuntimeAccessLedger::FileRuntimeAccessLedger(std::string vault_dir, FileOps& ops,
                                                 FlockTiming timing)
    : vault_dir_(std::move(vault_dir)), ops_(ops), timing_(timing) {}

Result<void, GateRefusal> FileRuntimeAccessLedger::update_limiter_state(WallTime now,
                                                                        const Step& step) {
  constexpr auto kBusy = GateRefusal::kApprovalBusy;
  // No-follow: a link planted in the vault must not lead the create and chmod elsewhere.
  auto opened = ops_.open(join(vault_dir_, kRuntimeAccessLockFile),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
  if (!opened) return unexpected(kBusy);
  UniqueFd lock(*opened, ops_);
  if (!ops_.fchmod(lock.get(), kPrivateFileMode)) return unexpected(kBusy);
  if (!flock_with_deadline(lock.get(), ops_, timing_)) return unexpected(kBusy);

  auto text =
      read_file_bounded(join(vault_dir_, kRuntimeAccessStateFile), kRuntimeAccessStateLimit, ops_);
  if (!text) return unexpected(kBusy);
  LimiterState state = read_limiter_state(text->value_or(std::string()), now);
  Result<void, GateRefusal> outcome = step(state);
  if (auto written = write_state(write_limiter_state(state)); !written) return written;
  return outcome;
}

Result<void, GateRefusal> FileRuntimeAccessLedger::write_state(const std::string& text) {
  std::string target = join(vault_dir_, kRuntimeAccessStateFile);
  if (!gate_file_write(target)) return unexpected(GateRefusal::kApprovalBusy);
  std::string temp = target + ".tmp." + std::to_string(::getpid()) + "." +
                     std::to_string(temp_counter.fetch_add(1, std::memory_order_relaxed));
  if (!replace_file_through(temp, target, text, ops_)) {
    return unexpected(GateRefusal::kApprovalBusy);
  }
  return {};
}

}  // namespace quillbox::core
