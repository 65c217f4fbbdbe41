// The terminal UI's clipboard worker. The UI keeps running while a copied field waits to be
// cleared, so a worker thread owns the timed clear: it clears when the copy's lifetime has run
// out, retries a failed clear every second, and clears a last time when the UI shuts down.
// The UI polls the outcome of the worker's clears to show them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "platform/clipboard.hpp"
#include "platform/poisoning_mutex.hpp"

namespace quillbox::platform {

inline constexpr std::string_view kClipboardOwnershipUnavailable =
    "clipboard ownership unavailable";

// Shared by the UI and the worker, one per UI run; every field under `mutex`.
struct UiClipboardState {
  using Instant = std::chrono::steady_clock::time_point;

  UiClipboardState(std::shared_ptr<Clipboard> clipboard, std::ostream* warnings,
                   std::chrono::nanoseconds retry)
      : clipboard(std::move(clipboard)), warnings(warnings), retry(retry) {}

  PoisoningMutex mutex;
  std::condition_variable wake;
  // The outcome of the last clear the worker ran on its own (or ui_clipboard_clear_scheduled).
  std::optional<Result<void, std::string>> last_result;
  // When the pending copy is cleared.
  std::optional<Instant> deadline;
  const std::shared_ptr<Clipboard> clipboard;
  bool copy_pending = false;
  bool shutting_down = false;            // once set, stays set
  std::ostream* warnings;                // "warning: clipboard clear failed: {}"; null: stderr
  const std::chrono::nanoseconds retry;  // the wait before a failed clear is tried again
};

struct UiClipboardHandle {
  std::shared_ptr<UiClipboardState> state;
  std::thread worker;  // joined by ui_clipboard_stop (also when the handle goes)

  UiClipboardHandle() = default;
  UiClipboardHandle(UiClipboardHandle&&) = default;
  UiClipboardHandle& operator=(UiClipboardHandle&&) = delete;
  ~UiClipboardHandle();
};

// Starts the worker "vault-ui-clipboard"; kClipboardOwnershipUnavailable when it cannot start.
// Warnings go to `warnings` (null: standard error); `retry` is one second but for tests.
Result<std::unique_ptr<UiClipboardHandle>, std::string> spawn_ui_clipboard_thread(
    std::shared_ptr<Clipboard> clipboard, std::ostream* warnings = nullptr,
    std::chrono::nanoseconds retry = std::chrono::seconds(1));

// Copies and arms the clear `lifetime` from now (never, for zero); a failed copy is answered
// unchanged and changes nothing.
Result<void, std::string> ui_clipboard_copy(UiClipboardHandle& handle, ByteView text,
                                            std::chrono::nanoseconds lifetime);
// Clears a pending copy now: its outcome, or success when nothing was pending.
Result<void, std::string> ui_clipboard_clear_now(UiClipboardHandle& handle);
// Clears a pending copy that has a deadline, passed or not; whether it ran a clear.
bool ui_clipboard_clear_scheduled(UiClipboardHandle& handle);
// The last outcome of the worker's clears, reset to none.
std::optional<Result<void, std::string>> ui_clipboard_take_result(UiClipboardHandle& handle);
// The UI closes: a final clear, without waiting for the worker.
void ui_clipboard_shutdown(UiClipboardHandle& handle);
// Tells the worker to end and waits for it.
void ui_clipboard_stop(UiClipboardHandle& handle);

}  // namespace quillbox::platform
