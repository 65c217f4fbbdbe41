#include "platform/clipboard_clear.hpp"

#include <signal.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/files.hpp"
#include "base/thread_name.hpp"

namespace quillbox::platform {
namespace {

using std::chrono::nanoseconds;

constexpr std::chrono::milliseconds kWaitSlice(50);
constexpr std::string_view kStillThere =
    "clipboard still contains the copied secret after clear; a clipboard-history manager may "
    "have restored it";

// Writes the countdown's lines on a thread of its own until closed; joined when it goes, also
// when an exception unwinds through the countdown.
class DiagnosticsThread {
 public:
  explicit DiagnosticsThread(std::ostream& out) : out_(out) {}
  ~DiagnosticsThread() { finish(); }
  DiagnosticsThread(const DiagnosticsThread&) = delete;
  DiagnosticsThread& operator=(const DiagnosticsThread&) = delete;

  // The system's text when the thread cannot start.
  std::optional<std::string> start() {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      return IoError::from_errno(e.code().value()).text();
    }
    return std::nullopt;
  }

  void send(std::string text) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(text));
    }
    ready_.notify_one();
  }

  // Closes the channel and waits until everything is written.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    name_current_thread("quillbox-get-diagnostics");
    std::unique_lock lock(mutex_);
    while (true) {
      ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
      if (queue_.empty()) return;
      std::string text = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      out_ << text << std::flush;
      out_.clear();  // write errors are ignored
      lock.lock();
    }
  }

  std::ostream& out_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> queue_;
  bool closed_ = false;
  std::thread thread_;
};

// Clipboards of running countdowns, cleared by the crash hook.
struct OwnerRegistry {
  std::mutex install_lock;  // taken before `lock`
  std::mutex lock;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<ReadableClipboard>>> owners;
  std::terminate_handler previous = nullptr;
  bool hook_installed = false;
  std::uint64_t next_id = 1;
};

OwnerRegistry& owner_registry() {
  static OwnerRegistry registry;
  return registry;
}

void clear_quietly(ReadableClipboard& clipboard) {
  try {
    (void)clipboard.copy({});
  } catch (...) {
  }
}

// Runs when a thread fails for good (std::terminate): the secrets go first, then whatever
// handled crashes before.
void clipboard_crash_hook() {
  OwnerRegistry& registry = owner_registry();
  std::vector<std::shared_ptr<ReadableClipboard>> taken;
  std::terminate_handler previous = nullptr;
  {
    std::lock_guard lock(registry.lock);
    for (auto& [id, clipboard] : registry.owners) {
      if (clipboard) taken.push_back(std::move(clipboard));
    }
    previous = registry.previous;
  }
  for (auto& clipboard : taken) clear_quietly(*clipboard);
  if (previous != nullptr) previous();
  std::abort();
}

// A countdown's entry in the owner registry. Leaving by an exception clears first: that crash
// never reaches the terminate hook when the command thread catches it.
class OwnerRegistration {
 public:
  explicit OwnerRegistration(std::shared_ptr<ReadableClipboard> clipboard) : clipboard_(clipboard) {
    OwnerRegistry& registry = owner_registry();
    std::lock_guard install(registry.install_lock);
    std::lock_guard lock(registry.lock);
    id_ = registry.next_id++;
    registry.owners.emplace_back(id_, std::move(clipboard));
    if (!registry.hook_installed) {
      registry.previous = std::set_terminate(clipboard_crash_hook);
      registry.hook_installed = true;
    }
  }
  OwnerRegistration(const OwnerRegistration&) = delete;
  OwnerRegistration& operator=(const OwnerRegistration&) = delete;
  ~OwnerRegistration() {
    if (std::uncaught_exceptions() > exceptions_) clear_quietly(*clipboard_);
    OwnerRegistry& registry = owner_registry();
    std::lock_guard install(registry.install_lock);
    std::lock_guard lock(registry.lock);
    std::erase_if(registry.owners, [&](const auto& entry) { return entry.first == id_; });
    if (registry.owners.empty() && registry.hook_installed) {
      registry.hook_installed = false;
      std::set_terminate(std::exchange(registry.previous, nullptr));
    }
  }

 private:
  std::shared_ptr<ReadableClipboard> clipboard_;
  std::uint64_t id_ = 0;
  int exceptions_ = std::uncaught_exceptions();
};

// start + seconds, saturating: a countdown too long for the clock never clears early.
nanoseconds seconds_after(nanoseconds start, std::int64_t seconds) {
  constexpr std::int64_t kMaxSeconds = nanoseconds::max().count() / 1000000000;
  if (seconds >= kMaxSeconds) return nanoseconds::max();
  nanoseconds step = std::chrono::seconds(seconds);
  return step > nanoseconds::max() - start ? nanoseconds::max() : start + step;
}

std::string countdown_line(std::int64_t seconds) {
  return "\r[clearing clipboard in " + std::to_string(seconds) + "s] ";
}

bool holds(const SecretString& read, ByteView value) {
  return read.size() == value.size() &&
         std::equal(value.begin(), value.end(), reinterpret_cast<const std::uint8_t*>(read.data()));
}

// Clears (when the clipboard still holds the value or cannot be read) and checks the result.
void clear_and_check(ReadableClipboard& clipboard, ByteView value, DiagnosticsThread& out) {
  auto before = clipboard.read();
  if (before && !holds(*before, value)) {
    // Someone copied something else meanwhile: that is not ours to wipe.
    out.send("\r[clipboard changed since the copy; left as it is]\n");
    return;
  }
  auto cleared = clipboard.copy({});
  if (!cleared) out.send("Warning: failed to clear clipboard: " + cleared.error() + "\n");
  if (value.empty()) {
    out.send("\r[clipboard cleared]        \n");
    return;
  }
  auto after = clipboard.read();
  if (!after) {
    out.send("\rWarning: " + after.error() +
             " — consider disabling clipboard-history retention.\n");
  } else if (holds(*after, value)) {
    out.send("\rWarning: " + std::string(kStillThere) +
             " — consider disabling clipboard-history retention.\n");
  } else {
    out.send("\r[clipboard cleared]        \n");
  }
}

struct PendingList {
  std::mutex lock;
  std::vector<std::pair<std::uint64_t, PendingClipboardClear>> entries;
  std::uint64_t next_id = 1;
};

PendingList& pending_list() {
  static PendingList list;
  return list;
}

void send_wake(const std::function<void()>& wake) {
  if (wake) wake();
}

}  // namespace

void CancelState::cancel() {
  {
    auto guard = mutex.lock();
    cancelled = true;
  }
  condition.notify_all();
}

ClearWaiter::ClearWaiter(const MonotonicClock& clock) : clock_(clock), start_(clock.now()) {}

nanoseconds ClearWaiter::elapsed() const { return std::max(nanoseconds(0), clock_.now() - start_); }

bool ClearWaiter::interrupted() const { return interrupts_ && interrupts_->any_pending(); }

ClearWaiter::WaitEnd ClearWaiter::wait_until(nanoseconds deadline, CancelState& cancel,
                                             bool watch_interrupt) {
  while (true) {
    {
      auto guard = cancel.mutex.lock();
      if (guard.poisoned() || cancel.cancelled) return WaitEnd::kCancelled;
    }
    if (watch_interrupt && interrupted()) return WaitEnd::kInterrupted;
    nanoseconds now = elapsed();
    if (now >= deadline) return WaitEnd::kDeadline;
    auto guard = cancel.mutex.lock();
    cancel.condition.wait_for(guard.native(), std::min<nanoseconds>(deadline - now, kWaitSlice));
    if (guard.poisoned() || cancel.cancelled) return WaitEnd::kCancelled;
  }
}

Result<void, std::string> ClearWaiter::install_interrupt_handler() {
  auto guard = mutex_.lock();
  if (guard.poisoned()) return unexpected(std::string("poisoned lock: another task failed inside"));
  if (installed_) return {};
  interrupts_ = TRY(SignalChannel::open({SIGINT, SIGTERM, SIGHUP}));
  installed_ = true;
  return {};
}

std::unique_ptr<ClearWaiter> new_clear_waiter(const MonotonicClock& clock) {
  return std::make_unique<ClearWaiter>(clock);
}

Result<void, std::string> copy_with_timed_clear(ReadableClipboard& clipboard,
                                                std::shared_ptr<ReadableClipboard> owner,
                                                ByteView value, std::int64_t timeout_seconds,
                                                ClearWaiter& waiter, std::ostream& out) {
  if (timeout_seconds > 0) {
    auto installed = waiter.install_interrupt_handler();
    if (!installed) {
      return unexpected("cannot install an interrupt handler to clear the clipboard (" +
                        installed.error() +
                        "); nothing was copied, use --print to print the value instead");
    }
  }
  DiagnosticsThread diagnostics(out);
  if (auto failure = diagnostics.start()) {
    return unexpected("cannot start the diagnostics thread (" + *failure +
                      "); nothing was copied, use --print to print the value instead");
  }
  TRY(clipboard.copy(value));
  diagnostics.send("[copied to clipboard]\n");
  if (timeout_seconds < 1) return {};

  std::optional<OwnerRegistration> registration;
  if (owner) registration.emplace(std::move(owner));
  CancelState cancel;
  nanoseconds start = waiter.elapsed();
  diagnostics.send(countdown_line(timeout_seconds));
  for (std::int64_t i = 1; i <= timeout_seconds; ++i) {
    nanoseconds deadline = seconds_after(start, i);
    if (waiter.wait_until(deadline, cancel, true) != ClearWaiter::WaitEnd::kDeadline) break;
    diagnostics.send(countdown_line(timeout_seconds - i));
  }
  clear_and_check(clipboard, value, diagnostics);
  return {};
}

PendingClearSlot::~PendingClearSlot() {
  if (id_ != 0) disarm_pending_clear_slot(id_);
}

std::optional<PendingClearSlot> register_pending_clear_slot(
    std::function<void()> wake, std::shared_ptr<std::atomic<bool>> cleared) {
  SignalRouterState* state = signal_router_state();
  if (state == nullptr) return std::nullopt;
  std::uint64_t id = state->next_clear_id.fetch_add(1);
  std::optional<PendingClear> replaced;
  {
    std::lock_guard lock(state->lock);
    replaced =
        std::exchange(state->pending_clear, PendingClear{std::move(wake), std::move(cleared), id});
  }
  if (replaced) send_wake(replaced->wake);
  return PendingClearSlot(id);
}

void disarm_pending_clear_slot(std::uint64_t id) {
  SignalRouterState* state = signal_router_state();
  if (state == nullptr) return;
  std::optional<PendingClear> removed;  // released after the lock
  {
    std::lock_guard lock(state->lock);
    if (state->pending_clear && state->pending_clear->id == id) {
      removed = std::exchange(state->pending_clear, std::nullopt);
    }
  }
}

bool trigger_clipboard_clear() {
  SignalRouterState* state = signal_router_state();
  if (state == nullptr) return false;
  std::optional<PendingClear> clear;
  {
    std::lock_guard lock(state->lock);
    clear = state->pending_clear;
  }
  if (!clear) return false;
  fire_pending_clear(*state, *clear);
  return true;
}

void fire_pending_clear(SignalRouterState& state, const PendingClear& clear) {
  bool was_cleared = clear.cleared && clear.cleared->exchange(true);
  if (!was_cleared && state.clipboard) (void)state.clipboard->clear();
  send_wake(clear.wake);
  std::optional<PendingClear> removed;  // released after the lock
  {
    std::lock_guard lock(state.lock);
    if (state.pending_clear && state.pending_clear->id == clear.id) {
      removed = std::exchange(state.pending_clear, std::nullopt);
    }
  }
}

std::uint64_t register_pending_clipboard_clear(std::function<void()> wake,
                                               std::shared_ptr<std::atomic<bool>> cleared,
                                               std::shared_ptr<Clipboard> clipboard) {
  PendingList& list = pending_list();
  std::lock_guard lock(list.lock);
  std::uint64_t id = list.next_id++;
  list.entries.emplace_back(
      id, PendingClipboardClear{std::move(wake), std::move(cleared), std::move(clipboard)});
  return id;
}

void unregister_pending_clipboard_clear(std::uint64_t id) {
  PendingList& list = pending_list();
  std::lock_guard lock(list.lock);
  std::erase_if(list.entries, [&](const auto& entry) { return entry.first == id; });
}

std::vector<PendingClipboardClear> take_pending_clipboard_clears() {
  PendingList& list = pending_list();
  std::vector<std::pair<std::uint64_t, PendingClipboardClear>> entries;
  {
    std::lock_guard lock(list.lock);
    entries.swap(list.entries);
  }
  std::vector<PendingClipboardClear> out;
  out.reserve(entries.size());
  for (auto& [id, entry] : entries) out.push_back(std::move(entry));
  return out;
}

std::size_t run_pending_clipboard_clears(std::vector<PendingClipboardClear> clears) {
  std::size_t count = 0;
  for (auto& entry : clears) {
    bool was_cleared = entry.cleared && entry.cleared->exchange(true);
    if (!was_cleared && entry.clipboard) {
      (void)entry.clipboard->clear();
      ++count;
    }
    send_wake(entry.wake);
  }
  return count;
}

}  // namespace quillbox::platform
