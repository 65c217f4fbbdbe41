// Taking a copied secret off the clipboard again:
// - the `get` countdown (copy_with_timed_clear): copy, count down on standard error, clear,
//   read back to check; SIGINT, SIGTERM and SIGHUP end the countdown early instead of the
//   process;
// - the crash clear: while a countdown runs its clipboard is registered, and a crash of any
//   thread (or an exception unwinding through the countdown) clears it first;
// - the pending clears of the agent server: a copy made by an agent tool registers a clear
//   that the server's signal handling and exit path can force at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/result.hpp"
#include "platform/clipboard.hpp"
#include "platform/poisoning_mutex.hpp"
#include "platform/signal_router_state.hpp"
#include "platform/signals.hpp"

namespace quillbox::platform {

// Ends a countdown wait from another thread.
struct CancelState {
  PoisoningMutex mutex;
  bool cancelled = false;
  std::condition_variable condition;

  void cancel();
};

// The clock and wait of the `get` countdown, owned by the command for its run.
class ClearWaiter {
 public:
  explicit ClearWaiter(const MonotonicClock& clock = monotonic_clock());
  ClearWaiter(const ClearWaiter&) = delete;
  ClearWaiter& operator=(const ClearWaiter&) = delete;
  // Removes the interrupt registrations.
  ~ClearWaiter() = default;

  // Time since the waiter was made.
  std::chrono::nanoseconds elapsed() const;

  enum class WaitEnd { kDeadline = 0, kCancelled = 1, kInterrupted = 2 };
  // Waits until `deadline` (an elapsed time) passes, the cancel state is set, or (when watched)
  // one of the interrupt signals arrived; looks at least every 50 ms.
  WaitEnd wait_until(std::chrono::nanoseconds deadline, CancelState& cancel, bool watch_interrupt);

  // Registers SIGINT, SIGTERM and SIGHUP once, so that they only mark the waiter interrupted;
  // the system's text on failure, "poisoned lock: another task failed inside" after a crash.
  Result<void, std::string> install_interrupt_handler();
  bool interrupted() const;

 private:
  const MonotonicClock& clock_;
  std::chrono::nanoseconds start_;
  PoisoningMutex mutex_;
  bool installed_ = false;
  std::shared_ptr<SignalChannel> interrupts_;
};

std::unique_ptr<ClearWaiter> new_clear_waiter(const MonotonicClock& clock = monotonic_clock());

// Copies `value`, writes "[copied to clipboard]", and with a timeout of at least one second
// counts it down ("[clearing clipboard in {}s] ", once a second), then clears the clipboard
// if it still holds the value (or cannot be read) and reads it back to check. `owner`, when
// given, is registered for the crash clear during the countdown. Every line goes to `out`
// through a thread of its own, so a blocked terminal cannot hold up the clear. Fails only when
// nothing was copied; clear and check failures are warnings.
Result<void, std::string> copy_with_timed_clear(ReadableClipboard& clipboard,
                                                std::shared_ptr<ReadableClipboard> owner,
                                                ByteView value, std::int64_t timeout_seconds,
                                                ClearWaiter& waiter, std::ostream& out);

// The router slot: one pending clear in SignalRouterState, replaced by the next registration.
class PendingClearSlot {
 public:
  explicit PendingClearSlot(std::uint64_t id) : id_(id) {}
  PendingClearSlot(PendingClearSlot&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  PendingClearSlot& operator=(PendingClearSlot&&) = delete;
  // disarm_pending_clear_slot.
  ~PendingClearSlot();
  std::uint64_t id() const { return id_; }

 private:
  std::uint64_t id_;
};

// Nothing before the router started. An earlier registration in the slot is replaced; it gets
// one wake message and no clear.
std::optional<PendingClearSlot> register_pending_clear_slot(
    std::function<void()> wake, std::shared_ptr<std::atomic<bool>> cleared);
// Empties the slot if it still holds this registration; nothing is cleared or sent.
void disarm_pending_clear_slot(std::uint64_t id);
// Fires the slot's registration: whether there was one.
bool trigger_clipboard_clear();
// Clears through the state's clipboard unless `cleared` was set already, sends one wake
// message, then empties the slot if it still holds this registration.
void fire_pending_clear(SignalRouterState& state, const PendingClear& clear);

// The process-wide list of pending clears, used before the router runs and at exit.
struct PendingClipboardClear {
  std::function<void()> wake;
  std::shared_ptr<std::atomic<bool>> cleared;
  std::shared_ptr<Clipboard> clipboard;
};

std::uint64_t register_pending_clipboard_clear(std::function<void()> wake,
                                               std::shared_ptr<std::atomic<bool>> cleared,
                                               std::shared_ptr<Clipboard> clipboard);
void unregister_pending_clipboard_clear(std::uint64_t id);
// Every entry, leaving the list empty.
std::vector<PendingClipboardClear> take_pending_clipboard_clears();
// Clears each clipboard not cleared yet and wakes each entry; answers how many it cleared.
std::size_t run_pending_clipboard_clears(std::vector<PendingClipboardClear> clears);

}  // namespace quillbox::platform
