#include "platform/tui_clipboard.hpp"

#include <unistd.h>

#include <system_error>

#include "base/thread_name.hpp"

namespace quillbox::platform {
namespace {

using Clock = std::chrono::steady_clock;
using Guard = PoisoningMutex::Guard;

std::string unavailable() { return std::string(kClipboardOwnershipUnavailable); }

// now + span, or none when that passes the clock's range.
std::optional<Clock::time_point> after(std::chrono::nanoseconds span) {
  Clock::time_point now = Clock::now();
  if (span > Clock::time_point::max() - now) return std::nullopt;
  return now + std::chrono::duration_cast<Clock::duration>(span);
}

// One clear of a pending copy, under the lock: success ends the copy, failure re-arms it.
Result<void, std::string> clear_pending(UiClipboardState& state) {
  auto cleared = state.clipboard->clear();
  if (cleared) {
    state.copy_pending = false;
    state.deadline.reset();
    return {};
  }
  state.deadline = after(state.retry);
  return unexpected(std::move(cleared.error().message));
}

// Write errors are ignored.
void warn(UiClipboardState& state, const std::string& error) {
  std::string line = "warning: clipboard clear failed: " + error + "\n";
  if (state.warnings != nullptr) {
    *state.warnings << line << std::flush;
    state.warnings->clear();
    return;
  }
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

void worker(std::shared_ptr<UiClipboardState> shared) {
  name_current_thread("vault-ui-clipboard");
  UiClipboardState& state = *shared;
  Guard guard = state.mutex.lock();
  while (!guard.poisoned()) {
    if (state.shutting_down) {
      if (state.copy_pending) {
        auto cleared = clear_pending(state);
        if (!cleared) {
          warn(state, cleared.error());
          return;
        }
      }
      state.deadline.reset();
      return;
    }
    if (!state.deadline) {
      state.wake.wait(guard.native());
      continue;
    }
    if (Clock::now() >= *state.deadline) {
      Result<void, std::string> outcome;
      if (state.copy_pending) {
        outcome = clear_pending(state);
      } else {
        state.deadline.reset();
      }
      state.last_result = std::move(outcome);
      continue;
    }
    state.wake.wait_until(guard.native(), *state.deadline);
  }
}

}  // namespace

UiClipboardHandle::~UiClipboardHandle() { ui_clipboard_stop(*this); }

Result<std::unique_ptr<UiClipboardHandle>, std::string> spawn_ui_clipboard_thread(
    std::shared_ptr<Clipboard> clipboard, std::ostream* warnings, std::chrono::nanoseconds retry) {
  auto handle = std::make_unique<UiClipboardHandle>();
  handle->state = std::make_shared<UiClipboardState>(std::move(clipboard), warnings, retry);
  try {
    handle->worker = std::thread(worker, handle->state);
  } catch (const std::system_error&) {
    return unexpected(unavailable());
  }
  return handle;
}

Result<void, std::string> ui_clipboard_copy(UiClipboardHandle& handle, ByteView text,
                                            std::chrono::nanoseconds lifetime) {
  UiClipboardState& state = *handle.state;
  Guard guard = state.mutex.lock();
  if (guard.poisoned() || state.shutting_down) return unexpected(unavailable());
  auto copied = state.clipboard->copy(text);
  if (!copied) return unexpected(std::move(copied.error().message));
  state.copy_pending = true;
  state.deadline = lifetime.count() == 0 ? std::nullopt : after(lifetime);
  state.last_result.reset();
  state.wake.notify_all();
  return {};
}

Result<void, std::string> ui_clipboard_clear_now(UiClipboardHandle& handle) {
  UiClipboardState& state = *handle.state;
  Guard guard = state.mutex.lock();
  if (guard.poisoned()) return unexpected(unavailable());
  Result<void, std::string> outcome;
  if (state.copy_pending) {
    outcome = clear_pending(state);
  } else {
    state.deadline.reset();
  }
  state.wake.notify_all();
  return outcome;
}

bool ui_clipboard_clear_scheduled(UiClipboardHandle& handle) {
  UiClipboardState& state = *handle.state;
  Guard guard = state.mutex.lock();
  if (guard.poisoned() || !state.copy_pending || !state.deadline) return false;
  state.last_result = clear_pending(state);
  state.wake.notify_all();
  return true;
}

std::optional<Result<void, std::string>> ui_clipboard_take_result(UiClipboardHandle& handle) {
  UiClipboardState& state = *handle.state;
  Guard guard = state.mutex.lock();
  if (guard.poisoned()) return std::nullopt;
  return std::exchange(state.last_result, std::nullopt);
}

void ui_clipboard_shutdown(UiClipboardHandle& handle) {
  UiClipboardState& state = *handle.state;
  Guard guard = state.mutex.lock();
  if (guard.poisoned()) return;
  state.shutting_down = true;
  if (state.copy_pending) {
    auto cleared = clear_pending(state);
    if (!cleared) warn(state, cleared.error());
  } else {
    state.deadline.reset();
  }
  state.wake.notify_all();
}

void ui_clipboard_stop(UiClipboardHandle& handle) {
  if (handle.state) {
    Guard guard = handle.state->mutex.lock();
    if (!guard.poisoned()) {
      handle.state->shutting_down = true;
      handle.state->wake.notify_all();
    }
  }
  if (handle.worker.joinable()) handle.worker.join();
}

}  // namespace quillbox::platform
