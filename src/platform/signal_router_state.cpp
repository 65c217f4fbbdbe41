#include "platform/signal_router_state.hpp"

#include <signal.h>

#include "platform/signals.hpp"

namespace quillbox::platform {
namespace {

// Both live until the process ends once set.
std::atomic<SignalRouterState*> router_state{nullptr};
std::atomic<const ProcessShutdownHandler*> shutdown_handler{nullptr};

}  // namespace

SignalRouterState* signal_router_state() { return router_state.load(); }

bool create_signal_router_state(std::shared_ptr<Clipboard> clipboard) {
  auto* fresh = new SignalRouterState(std::move(clipboard));
  SignalRouterState* expected = nullptr;
  if (router_state.compare_exchange_strong(expected, fresh)) return true;
  delete fresh;
  return false;
}

bool install_process_shutdown_handler(ProcessShutdownHandler handler) {
  auto* fresh = new ProcessShutdownHandler(std::move(handler));
  const ProcessShutdownHandler* expected = nullptr;
  if (shutdown_handler.compare_exchange_strong(expected, fresh)) return true;
  delete fresh;
  return false;
}

const ProcessShutdownHandler* process_shutdown_handler() { return shutdown_handler.load(); }

void deliver_process_signal(int signal) {
  const ProcessShutdownHandler* handler = process_shutdown_handler();
  if ((signal == SIGINT || signal == SIGTERM) && handler != nullptr && *handler) {
    (*handler)(signal);
    return;
  }
  raise_default_action(signal);
}

}  // namespace quillbox::platform
