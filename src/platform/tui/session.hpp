// A full-screen or inline program on the terminal ("/dev/tty"): raw mode, the keys, resizes and
// the paints of one run.
//
// The terminal is put back exactly as it was (the saved attributes, the cursor shown, the
// alternate screen left) on every way out: the session ending or unwinding (a panic too, which
// then ends the process with status 101), std::terminate, and the terminating signals. For
// those the session makes sure the process signal listener (platform/signal_listener) runs: it
// restores the terminal, then lets the signal end the process as it would have. Ctrl-C in raw
// mode is a key ("ctrl+c"), not a signal.
//
// Keys come from the one decoder (tui/keys); a resize arrives as an event through the signal
// registry's self-pipe, polled beside the terminal. One session at a time per process.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/signals.hpp"
#include "platform/terminal.hpp"
#include "platform/tui/keys.hpp"

namespace quillbox::platform::tui {

struct SessionOptions {
  // Draw on the alternate screen (left again at the end) rather than below the command line.
  bool alternate_screen = false;
  bool hide_cursor = true;
  // The terminal device; a pseudo-terminal in tests.
  std::string device = "/dev/tty";
};

struct TerminalSize {
  std::size_t columns = 80;
  std::size_t rows = 24;
};

struct Event {
  enum class Kind : std::uint8_t {
    kKey,
    kResize,   // read size() again and repaint
    kTimeout,  // nothing arrived in time
    kClosed,   // the terminal went away (end of input, hang-up)
  };
  Kind kind = Kind::kTimeout;
  Key key;
};

// How long the rest of a cut key sequence is waited for: after it a lone ESC is the Escape key.
inline constexpr std::chrono::milliseconds kEscapeWait{40};

class TerminalSession {
 public:
  // Opens the device, saves its attributes, switches raw mode on and writes the set-up bytes
  // (alternate screen, hidden cursor). Errors: "no terminal: {device} cannot be opened", "a
  // terminal session is already open", or the system's text.
  static Result<std::unique_ptr<TerminalSession>, std::string> open(SessionOptions options = {});
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // The size the terminal reports; 80 by 24 when it reports none, never below 1 by 1.
  TerminalSize size() const;

  // The next event, waiting at most `timeout` (zero: only what is ready now). Errors are the
  // system's text.
  Result<Event, std::string> next_event(std::chrono::milliseconds timeout);

  // Writes one paint in a single call, repeated only for what the terminal did not take.
  Result<void, std::string> write(std::string_view bytes);

  // Puts the terminal back now (the destructor does the same); later calls do nothing.
  void restore();

 private:
  TerminalSession(TerminalHandle handle, std::shared_ptr<SignalChannel> resize,
                  std::string trailer);
  std::optional<Event> take_ready();

  TerminalHandle handle_;
  std::shared_ptr<SignalChannel> resize_;
  std::string trailer_;
  KeyDecoder decoder_;
  std::deque<Key> keys_;
  std::chrono::steady_clock::time_point cut_since_{};
  bool resized_ = false;
  bool closed_ = false;
  bool restored_ = false;
};

// Puts back the terminal of the open session, if any: what the signal listener and the crash
// paths call before the process ends. Only async-signal-safe calls; runs at most once per
// session.
void restore_terminal_for_exit();

}  // namespace quillbox::platform::tui
