// The terminal layer: "/dev/tty" itself, never standard input or output (which may be a pipe,
// or the agent protocol). Prompts open it, switch it to raw mode or turn echo off, write
// unbuffered, and read one bounded line with a deadline; the handle puts the terminal's
// attributes back on every path.
//
// Failures of the system are written "{description} (os error {number})".
#pragma once

#include <termios.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/secret.hpp"

namespace quillbox::platform {

// One open terminal. Exactly one owner; releasing it restores the saved attributes (when a mode
// was switched on) and closes it.
class TerminalHandle {
 public:
  TerminalHandle(TerminalHandle&& other) noexcept;
  TerminalHandle& operator=(TerminalHandle&&) = delete;
  TerminalHandle(const TerminalHandle&) = delete;
  ~TerminalHandle();

  int fd() const { return fd_; }
  // A mode was switched on and the attributes before it are saved.
  bool raw() const { return raw_; }

 private:
  explicit TerminalHandle(int fd) : fd_(fd) {}
  friend std::optional<TerminalHandle> open_terminal_at(const std::string& path);
  friend Result<void, std::string> enable_raw_mode(TerminalHandle& handle);
  friend Result<void, std::string> disable_echo(TerminalHandle& handle);
  friend void restore_terminal_mode(TerminalHandle& handle);

  bool raw_ = false;
  termios saved_attributes_{};
  int fd_ = -1;
};

// "/dev/tty" opens for reading and writing (without becoming our controlling terminal); the
// descriptor is closed again at once.
bool terminal_is_available();

// The column count of the terminal window on fd; nothing when fd is no terminal or the window
// reports 0 rows or 0 columns.
std::optional<int> terminal_columns(int fd);
// The same test, under the name the agent server's set-up uses.
bool check_terminal_available();

// Opens "/dev/tty"; nothing when there is no terminal (each prompt words that itself).
std::optional<TerminalHandle> open_terminal();
// The same for another terminal device (a pseudo-terminal in tests).
std::optional<TerminalHandle> open_terminal_at(const std::string& path);

// Raw mode: no echo, no line editing, no signals from keys (Ctrl-C arrives as the byte 0x03),
// no output processing, 8-bit characters, reads return after one byte.
Result<void, std::string> enable_raw_mode(TerminalHandle& handle);
// Echo off, line editing and keys that send signals kept: a passphrase prompt.
Result<void, std::string> disable_echo(TerminalHandle& handle);
// Puts back the attributes saved by the mode switch, if any; errors are ignored.
void restore_terminal_mode(TerminalHandle& handle);

// Writes all of it, repeating interrupted writes; "terminal write returned zero bytes" when the
// terminal takes nothing.
Result<void, std::string> write_terminal_all(TerminalHandle& handle, std::string_view bytes);

// Raw mode stops the terminal from starting a new line at "\n"; text drawn in raw mode gets
// "\r\n" from here instead, or every line would begin where the one above ended.
std::string raw_mode_text(std::string_view text);

struct TerminalLine {
  enum class End {
    kLine,      // `text` holds what was read
    kTimedOut,  // the deadline passed with no data waiting
    kCanceled,  // a signal arrived for the active prompt (SignalRouterState)
    kError,     // `error` holds the system's text
  };
  End end = End::kLine;
  // Every byte collected (the terminator and anything after it included), invalid UTF-8
  // replaced by U+FFFD. Callers trim it.
  SecretString text;
  std::string error;
};

// Reads until "\r", or the second terminator (0x03 when stop_on_ctrl_c, else "\n"), or end of
// input, or more than 4095 bytes; at most 4095 + 256 bytes are ever collected. The deadline is
// looked at only when no data is waiting. Once the signal router runs, a signal pending in its
// state cancels the read, seen within 5 ms.
TerminalLine read_terminal_line_bounded(TerminalHandle& handle,
                                        std::chrono::steady_clock::time_point deadline,
                                        bool stop_on_ctrl_c);

inline constexpr std::size_t kTerminalLineBound = 4095;

}  // namespace quillbox::platform
