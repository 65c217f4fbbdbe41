// The process-wide signal registry: POSIX signal notification through a self-pipe.
//
// A listener (the agent server's router, the listener threads of long-running commands, the
// `get` countdown) opens a SignalChannel for the signals it wants. The registry installs one
// handler per signal on first use; it marks the signal pending in every channel registered
// for it and writes a byte to that channel's wake socket, both safe inside a handler. Several
// channels may hold the same signal; each is notified. When the last channel of a signal goes,
// the disposition the process had before returns. Nothing is installed until a channel is
// opened.
#pragma once

#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/result.hpp"

namespace quillbox::platform {

// Signals 1 to 64 can be registered.
inline constexpr int kMaxRegistrableSignal = 64;
// How many channels may be open at once.
inline constexpr int kMaxSignalChannels = 32;

class SignalChannel {
 public:
  // Registers for the signals; fails with the system's text ("{} (os error {})") when a signal
  // cannot be caught or no wake socket can be made, or "too many signal listeners".
  static Result<std::shared_ptr<SignalChannel>, std::string> open(
      std::initializer_list<int> signals) {
    return open(std::span<const int>(signals.begin(), signals.size()));
  }
  static Result<std::shared_ptr<SignalChannel>, std::string> open(std::span<const int> signals);

  ~SignalChannel();
  SignalChannel(const SignalChannel&) = delete;
  SignalChannel& operator=(const SignalChannel&) = delete;

  // Takes the lowest-numbered pending signal, or nothing.
  std::optional<int> take_pending();
  // Whether any signal is pending, leaving it so.
  bool any_pending() const;

  // Reads and discards the wake bytes waiting.
  void drain();
  // The wake socket, for a caller that polls it beside other descriptors (then drain()).
  int wake_fd() const { return read_fd_; }

  enum class Wake { kWoken, kTimedOut, kClosed };
  // Waits for a wake byte (drained before returning kWoken), the timeout, or close().
  Wake wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  // Unregisters now; a thread in wait() returns kClosed. Also done when the channel goes.
  void close();

 private:
  SignalChannel(int slot, int read_fd) : slot_(slot), read_fd_(read_fd) {}

  int slot_;
  int read_fd_;
  bool closed_ = false;
};

// Whether the process ignores the signal apart from this registry: the disposition the registry
// replaced while it holds the signal, else the current one. A command started under nohup keeps
// ignoring SIGHUP.
bool signal_ignored_at_start(int signal);

// Ends the process as the signal's default action would: the disposition back to the default,
// the signal unblocked and raised again. Returns only when the default action does not end the
// process.
void raise_default_action(int signal);

}  // namespace quillbox::platform
