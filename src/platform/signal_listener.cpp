#include "platform/signal_listener.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "base/thread_name.hpp"
#include "platform/child_runner.hpp"
#include "platform/ephemeral_files.hpp"
#include "platform/signals.hpp"
#include "platform/tui/session.hpp"

namespace quillbox::platform {
namespace {

std::atomic<bool> listener_started{false};

// Ends the process as the signal would have, after the child heard of it and the command's
// secrets on disk are gone.
[[noreturn]] void end_process(int signal, const std::optional<std::string>& removable_path) {
  tui::restore_terminal_for_exit();
  set_signal_forwarding_active();
  forward_signal_to_child_group(signal);
  forward_signal_to_child(signal);
  if (removable_path) {
    std::error_code ignored;
    std::filesystem::remove_all(*removable_path, ignored);
  }
  wipe_live_ephemeral_files();
  std::fflush(nullptr);
  if (signal == SIGQUIT) ::_exit(2);
  raise_default_action(signal);
  ::_exit(128 + signal);
}

void command_signal_thread(std::shared_ptr<SignalChannel> channel,
                           const SignalListenerOptions& options, bool hangup_ignored) {
  name_current_thread("quillbox-command-signals");
  channel->drain();
  for (;;) {
    std::optional<int> signal = channel->take_pending();
    if (!signal) {
      if (channel->wait() == SignalChannel::Wake::kClosed) return;
      continue;
    }
    int s = *signal;
    if ((s == SIGINT || s == SIGTERM) && options.on_interrupt) {
      options.on_interrupt(s);
      if (options.on_hangup && options.companion) options.companion();
      continue;
    }
    if (options.on_hangup) {
      if (s == SIGHUP && (options.on_hangup(s) || hangup_ignored)) continue;
      if (options.companion) options.companion();
    }
    end_process(s, options.removable_path);
  }
}

}  // namespace

Result<void, std::string> start_process_signal_listener(SignalListenerOptions options) {
  bool hangup_ignored = signal_ignored_at_start(SIGHUP);
  std::vector<int> signals;
  if (options.on_interrupt || !signal_ignored_at_start(SIGINT)) signals.push_back(SIGINT);
  signals.push_back(SIGTERM);
  if (options.on_hangup || !hangup_ignored) signals.push_back(SIGHUP);
  signals.push_back(SIGQUIT);
  auto channel = SignalChannel::open(signals);
  if (!channel) return unexpected("register process signal listener: " + channel.error());
  try {
    std::thread(command_signal_thread, *channel, std::move(options), hangup_ignored).detach();
  } catch (const std::system_error& e) {
    (*channel)->close();
    return unexpected("start process signal listener: " +
                      IoError::from_errno(e.code().value()).text());
  }
  listener_started.store(true);
  return {};
}

Result<void, std::string> ensure_process_signal_listener(SignalListenerOptions options) {
  static std::mutex lock;
  std::lock_guard guard(lock);
  if (listener_started.load()) return {};
  return start_process_signal_listener(std::move(options));
}

}  // namespace quillbox::platform
