// The terminating-signal listener of long-running commands (`run`, the broker, `intake watch`,
// the terminal UI).
//
// One detached thread, "quillbox-command-signals", receives SIGINT, SIGTERM, SIGHUP and SIGQUIT
// through the signal registry (platform/signals). Signals the command handles itself go to its
// handlers; any other ends the process the way the signal would have: the signal is forwarded
// to the child that the runner (platform/child_runner) has published, the command's temporary
// path and every short-lived secret file still open are removed, and the signal is raised again
// with its default action (SIGQUIT exits with status 2).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace quillbox::platform {

struct SignalListenerOptions {
  // Removed (recursively) before the process ends on a signal.
  std::optional<std::string> removable_path;
  // Receives SIGINT and SIGTERM instead of the ending.
  std::function<void(int)> on_interrupt;
  // Receives SIGHUP; true when it handled it.
  std::function<bool(int)> on_hangup;
  // Given with on_hangup: called after on_interrupt, and before an ending.
  std::function<void()> companion;
};

// Chooses the signals (SIGINT unless it is ignored and unhandled, as in a background job;
// SIGHUP unless it is ignored and unhandled, as under nohup), registers them and starts the
// thread, which lives until the process ends. Errors: "register process signal listener: {}",
// "start process signal listener: {}".
Result<void, std::string> start_process_signal_listener(SignalListenerOptions options = {});

// Starts the listener unless one was started already: what a terminal session needs so that a
// terminating signal puts the terminal back first. A command that wants options of its own
// passes them before the session opens.
Result<void, std::string> ensure_process_signal_listener(SignalListenerOptions options = {});

}  // namespace quillbox::platform
