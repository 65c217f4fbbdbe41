// What the terminal prompts, the agent server's signal router and the pending clipboard clears
// share, and the rule by which a signal is acted upon.
//
// The state exists only once the agent server has started its signal router
// (start_mcp_signal_router); before that there is none, prompts are not serialised and nothing
// routes signals. It then lives until the process ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/clipboard.hpp"

namespace quillbox::platform {

// Which prompt holds the terminal.
enum class PromptKind : std::uint8_t { kApproval = 0, kSecureInput = 1 };

// A clipboard clear an agent tool has scheduled, which signals and the exit path can force.
struct PendingClear {
  // Tells the tool's timer that the clear was fired or replaced; a message to a timer that is
  // gone must be dropped silently.
  std::function<void()> wake;
  // Set by whoever clears first; every clear path exchanges it, so a copy is cleared once.
  std::shared_ptr<std::atomic<bool>> cleared;
  std::uint64_t id = 0;
};

struct SignalRouterState {
  explicit SignalRouterState(std::shared_ptr<Clipboard> clipboard)
      : clipboard(std::move(clipboard)) {}

  // Where the pending clear clears.
  const std::shared_ptr<Clipboard> clipboard;
  // Guards the four fields below; held only for a few updates, never while waiting.
  std::mutex lock;
  std::optional<PendingClear> pending_clear;
  // 0: none; else a signal that arrived while the state was watched.
  std::uint64_t pending_signal = 0;
  bool prompt_active = false;
  PromptKind prompt_kind = PromptKind::kApproval;
  // Numbers the pending clears.
  std::atomic<std::uint64_t> next_clear_id{1};
};

// The state, or null before the router started.
SignalRouterState* signal_router_state();

// Creates the state; false (and nothing changes) when it exists already.
bool create_signal_router_state(std::shared_ptr<Clipboard> clipboard);

// The agent server's orderly stop for a signal: a process-wide slot, set at most once.
using ProcessShutdownHandler = std::function<void(int signal)>;

// False, keeping the first handler, when one is installed already.
bool install_process_shutdown_handler(ProcessShutdownHandler handler);
// The installed handler, or null.
const ProcessShutdownHandler* process_shutdown_handler();

// SIGINT and SIGTERM go to the shutdown handler when one is installed; every other signal, and
// these two without a handler, ends the process as its default action would.
void deliver_process_signal(int signal);

}  // namespace quillbox::platform
