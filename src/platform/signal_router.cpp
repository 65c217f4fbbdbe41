#include "platform/signal_router.hpp"

#include <signal.h>

#include <mutex>
#include <system_error>
#include <thread>

#include "base/files.hpp"
#include "base/thread_name.hpp"
#include "platform/clipboard_clear.hpp"
#include "platform/poisoning_mutex.hpp"
#include "platform/signal_router_state.hpp"
#include "platform/signals.hpp"

namespace quillbox::platform {
namespace {

PoisoningMutex& install_lock() {
  static PoisoningMutex lock;
  return lock;
}

void router_thread(std::shared_ptr<SignalChannel> channel) {
  name_current_thread("quillbox-mcp-signal-router");
  channel->drain();
  while (true) {
    while (auto signal = channel->take_pending()) route_signal(*signal);
    if (channel->wait() == SignalChannel::Wake::kClosed) return;
  }
}

}  // namespace

void route_signal(int signal) {
  SignalRouterState* state = signal_router_state();
  if (state == nullptr) return;
  std::unique_lock lock(state->lock);
  if (!state->pending_clear) {
    state->pending_signal = static_cast<std::uint64_t>(signal);
    bool prompt_active = state->prompt_active;
    lock.unlock();
    // An active prompt sees the pending signal within 5 ms and acts on it when it ends.
    if (!prompt_active) deliver_process_signal(signal);
    return;
  }
  PendingClear clear = *state->pending_clear;
  bool prompt_active = state->prompt_active;
  if (prompt_active && signal != SIGHUP) {
    state->pending_signal = static_cast<std::uint64_t>(signal);
  }
  lock.unlock();
  fire_pending_clear(*state, clear);
  if (prompt_active || signal == SIGHUP) return;  // a hang-up only clears the clipboard
  // The shutdown handler, or (before the server installed one) the signal's own end: a
  // Ctrl-C must not be swallowed by a pending clear.
  deliver_process_signal(signal);
}

Result<void, std::string> start_mcp_signal_router(std::shared_ptr<Clipboard> clipboard) {
  if (signal_router_state() != nullptr) return {};
  auto guard = install_lock().lock();
  if (guard.poisoned()) {
    return unexpected(std::string("secure-input signal installation lock is poisoned"));
  }
  if (signal_router_state() != nullptr) return {};
  auto channel = SignalChannel::open({SIGINT, SIGTERM, SIGHUP});
  if (!channel) return unexpected("register MCP process signal listener: " + channel.error());
  if (!create_signal_router_state(std::move(clipboard))) {
    return unexpected(std::string("secure-input signal router was initialized concurrently"));
  }
  try {
    std::thread(router_thread, std::move(*channel)).detach();
  } catch (const std::system_error& e) {
    return unexpected("start MCP process signal listener: " +
                      IoError::from_errno(e.code().value()).text());
  }
  return {};
}

}  // namespace quillbox::platform
