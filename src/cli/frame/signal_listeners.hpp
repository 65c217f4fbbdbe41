// The signal-listener threads of the agent server (the other long-running commands use the
// listener of platform/signal_listener). The server registers the signals it cares about with a
// platform::SignalChannel and starts a thread running one of these bodies, so that a signal never
// kills it blindly: a clipboard holding a secret is cleared, the server closes its connections
// and removes its runtime files.
//
// Each body first discards the wake bytes already waiting, then takes the pending signals one at
// a time, waiting when none is pending; a closed channel ends it. Hooks run on the listener's
// thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard_clear.hpp"
#include "platform/signals.hpp"

namespace quillbox::cli {

// Process-wide flag, set once and never cleared, polled by the agent server's loops.
bool shutdown_requested();
void request_shutdown();
// The flag itself, for loops that take it by reference.
const std::atomic<bool>& shutdown_flag_ref();

// The agent server's listeners (HTTP transport).
struct ServeSignalListener {
  std::shared_ptr<platform::SignalChannel> channel;
  std::chrono::milliseconds clear_deadline{0};  // for pending clipboard clears
  std::chrono::milliseconds grace_period{0};    // for open connections to finish
  bool sighup_ignored_at_start = false;
  // Waits for the open connections up to the grace period; failures are ignored.
  std::function<void(std::chrono::milliseconds)> drain_connections;
  std::function<void()> stop;  // such as remove_runtime_files_on_signal
};

// SIGINT, SIGTERM or SIGQUIT, once: shutdown requested, the SIGQUIT notice, the clipboard
// cleared, the connections drained, the clipboard cleared again (a copy made while draining),
// the stop callback, exit status 0.
void serve_signal_thread(ServeSignalListener listener);
// Each SIGHUP clears the pending clipboard copies; with none pending (and SIGHUP not ignored at
// start) it ends the process as SIGHUP does, or with 129.
void serve_hangup_thread(ServeSignalListener listener);
// The stdio transport's SIGQUIT: the server's shutdown handler, once.
void stdio_quit_signal_thread(std::shared_ptr<platform::SignalChannel> channel,
                              std::function<void(int)> handle_shutdown_signal);

// Runs the pending clipboard clears on a thread "quillbox-clipboard-clear" and waits for them
// until `wait` has passed; the number of clears that were registered (0 when none).
std::size_t clear_clipboard_before_exit(std::chrono::milliseconds wait);

// Body of that thread: runs the clears handed over in `slot` (taking them out under its lock)
// and sends how many ran; sends nothing when the slot was empty.
struct PendingClearsSlot {
  std::mutex mutex;
  std::vector<platform::PendingClipboardClear> clears;
};
void exit_clear_thread(std::shared_ptr<PendingClearsSlot> slot, std::promise<std::size_t> ran);

// Body of the shutdown handler's clipboard thread: when the flag was set (it is left false),
// fires the pending clear and sends whether there was one; sends nothing otherwise.
struct ClearRequest {
  std::mutex mutex;
  bool requested = false;
};
void shutdown_clear_thread(std::shared_ptr<ClearRequest> request, std::promise<bool> fired);

// The agent server's runtime files and the guard that releases them in an orderly stop.
struct RuntimeFileGuard {
  std::mutex mutex;
  // Removes the files where they still hold what this server wrote, and disarms.
  std::function<void()> release;
  std::vector<std::string> paths;  // ".runtime-port" and ".runtime-tls-cert"
};
// The stop callback for a terminating signal: the guard's release, then the files removed
// whatever they hold (another server may have rewritten them; they must not outlive this one).
// Does nothing once the guard is gone.
std::function<void()> remove_runtime_files_on_signal(std::weak_ptr<RuntimeFileGuard> guard);

}  // namespace quillbox::cli
