#include "cli/frame/signal_listeners.hpp"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/thread_name.hpp"
#include "cli/frame/error_report.hpp"

namespace quillbox::cli {
namespace {

std::atomic<bool> shutdown_flag{false};

// The next pending signal, waiting for one; nothing once the channel is closed.
std::optional<int> next_signal(platform::SignalChannel& channel) {
  while (true) {
    if (auto signal = channel.take_pending()) return signal;
    if (channel.wait() == platform::SignalChannel::Wake::kClosed) return std::nullopt;
  }
}

[[noreturn]] void exit_now(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

bool shutdown_requested() { return shutdown_flag.load(std::memory_order_acquire); }
void request_shutdown() { shutdown_flag.store(true, std::memory_order_release); }
const std::atomic<bool>& shutdown_flag_ref() { return shutdown_flag; }

void serve_signal_thread(ServeSignalListener listener) {
  platform::SignalChannel& channel = *listener.channel;
  channel.drain();
  auto signal = next_signal(channel);
  if (!signal) return;
  request_shutdown();
  if (*signal == SIGQUIT) write_stderr("Received SIGQUIT, shutting down gracefully...\n");
  clear_clipboard_before_exit(listener.clear_deadline);
  if (listener.drain_connections) listener.drain_connections(listener.grace_period);
  clear_clipboard_before_exit(listener.clear_deadline);
  if (listener.stop) listener.stop();
  exit_now(0);
}

void serve_hangup_thread(ServeSignalListener listener) {
  platform::SignalChannel& channel = *listener.channel;
  channel.drain();
  while (next_signal(channel)) {
    if (clear_clipboard_before_exit(listener.clear_deadline) > 0) continue;
    if (listener.sighup_ignored_at_start) continue;
    std::fflush(nullptr);
    platform::raise_default_action(SIGHUP);
    exit_now(129);
  }
}

void stdio_quit_signal_thread(std::shared_ptr<platform::SignalChannel> channel,
                              std::function<void(int)> handle_shutdown_signal) {
  channel->drain();
  if (auto signal = next_signal(*channel)) handle_shutdown_signal(*signal);
}

void exit_clear_thread(std::shared_ptr<PendingClearsSlot> slot, std::promise<std::size_t> ran) {
  std::vector<platform::PendingClipboardClear> clears;
  {
    std::lock_guard lock(slot->mutex);
    clears.swap(slot->clears);
  }
  if (clears.empty()) return;
  ran.set_value(platform::run_pending_clipboard_clears(std::move(clears)));
}

void shutdown_clear_thread(std::shared_ptr<ClearRequest> request, std::promise<bool> fired) {
  bool requested = false;
  {
    std::lock_guard lock(request->mutex);
    requested = std::exchange(request->requested, false);
  }
  if (requested) fired.set_value(platform::trigger_clipboard_clear());
}

std::size_t clear_clipboard_before_exit(std::chrono::milliseconds wait) {
  std::vector<platform::PendingClipboardClear> clears = platform::take_pending_clipboard_clears();
  std::size_t registered = clears.size();
  if (registered == 0) return 0;
  auto slot = std::make_shared<PendingClearsSlot>();
  slot->clears = std::move(clears);
  std::promise<std::size_t> ran;
  std::future<std::size_t> answer = ran.get_future();
  try {
    std::thread([slot, ran = std::move(ran)]() mutable {
      name_current_thread("quillbox-clipboard-clear");
      exit_clear_thread(slot, std::move(ran));
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the clears run here, without a bound on the wait.
    std::lock_guard lock(slot->mutex);
    platform::run_pending_clipboard_clears(std::move(slot->clears));
    return registered;
  }
  answer.wait_for(wait);
  return registered;
}

std::function<void()> remove_runtime_files_on_signal(std::weak_ptr<RuntimeFileGuard> guard) {
  return [guard = std::move(guard)] {
    std::shared_ptr<RuntimeFileGuard> held = guard.lock();
    if (!held) return;
    std::lock_guard lock(held->mutex);
    if (held->release) held->release();
    for (const std::string& path : held->paths) (void)::unlink(path.c_str());
  };
}

}  // namespace quillbox::cli
