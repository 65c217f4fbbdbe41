// The desktop clipboard, reached only through the desktop's clipboard tools run as children
// (wl-copy, xclip, xsel, the Termux and Windows tools); no display-server library is linked.
//
// The tool is chosen once, when a clipboard object is made. The text to copy goes to the tool's
// standard input, never onto its command line, where every user of the machine could read it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/command_runner.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"

namespace quillbox::platform {

struct ClipboardError {
  enum class Kind {
    kUnavailable,  // no clipboard tool found
    kCommand,      // a tool is missing, fails to start or take its input, or ends unsuccessfully
  };
  Kind kind = Kind::kCommand;
  std::string message;

  const std::string& text() const { return message; }
};

inline constexpr std::string_view kNoClipboardUtilities =
    "No clipboard utilities available. Please install xsel, xclip, wl-clipboard or Termux:API "
    "add-on for termux-clipboard-get/set.";

// One row of the tool table.
struct ClipboardBackend {
  std::string copy_program;
  std::vector<std::string> copy_args;
  std::string paste_program;
  std::vector<std::string> paste_args;
  // The Windows row: PowerShell ends what it prints with CR LF, so a paste output of two bytes
  // or more loses its last two.
  bool strip_crlf = false;
};

// The first row whose tools are on the search path: Wayland (WAYLAND_DISPLAY set and not
// empty, wl-copy and wl-paste), xclip, xsel, Termux (both tools), Windows (clip.exe and
// powershell.exe); nothing when none is.
std::optional<ClipboardBackend> select_clipboard_backend(const CommandRunner& runner);

// Runs the copy tool with the text on its standard input and our whole environment.
Result<void, ClipboardError> run_clipboard_copy(const CommandRunner& runner,
                                                const std::optional<ClipboardBackend>& backend,
                                                ByteView text);

// Runs the paste tool and answers what it printed (wiped when released).
Result<SecretBytes, ClipboardError> read_clipboard(const CommandRunner& runner,
                                                   const std::optional<ClipboardBackend>& backend);

// The system clipboard of the agent server and the terminal UI. Shared between threads.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual Result<void, ClipboardError> copy(ByteView text) = 0;
  // A copy of the empty text.
  virtual Result<void, ClipboardError> clear() { return copy({}); }
};

// The clipboard of the `get` command: copy, and read back to check a clear. Errors are the
// message alone.
class ReadableClipboard {
 public:
  virtual ~ReadableClipboard() = default;
  virtual Result<void, std::string> copy(ByteView text) = 0;
  // The clipboard's text, each invalid UTF-8 sequence replaced by U+FFFD.
  virtual Result<SecretString, std::string> read() = 0;
};

// With a new system CommandRunner; the tool is chosen at once.
std::shared_ptr<Clipboard> new_system_clipboard();
std::shared_ptr<Clipboard> new_system_clipboard(std::shared_ptr<CommandRunner> runner);
std::shared_ptr<ReadableClipboard> open_clipboard_for_get();
std::shared_ptr<ReadableClipboard> open_clipboard_for_get(std::shared_ptr<CommandRunner> runner);

// A clipboard for where none may be used (the agent server over standard input): copy fails
// with "clipboard backend unavailable", clear succeeds and does nothing.
std::shared_ptr<Clipboard> new_unavailable_clipboard();

// The pasteboard of the `access` command family, which marks its copies so that a later clear
// can tell them from the user's own, and counts its changes so that a clear never wipes what
// somebody put there after the check. This platform has none: every change fails with
// "pasteboard backend unavailable" and there is never a marker.
struct PasteboardWriteError {
  std::string text;
  bool may_have_changed = false;  // the pasteboard may hold something new all the same
};

struct PasteboardContent {
  std::string marker;  // "{copy id}:{hex proof}"
  SecretString text;
};

class ConcealedPasteboard {
 public:
  virtual ~ConcealedPasteboard() = default;
  // Writes the value with the copy's private marker; the change count after the write.
  virtual Result<std::int64_t, PasteboardWriteError> write_concealed(ByteView value,
                                                                     std::string_view marker) = 0;
  // Clears only while the change count still equals `count`; whether it cleared.
  virtual Result<bool, std::string> clear_if_unchanged(std::int64_t count) = 0;
  // The private marker and the text now on the pasteboard, or nothing when it holds no marker.
  virtual Result<std::optional<PasteboardContent>, std::string> read_marker() = 0;
  virtual Result<std::int64_t, std::string> change_count() = 0;
};

inline constexpr std::string_view kPasteboardUnavailable = "pasteboard backend unavailable";

std::shared_ptr<ConcealedPasteboard> new_system_pasteboard();

}  // namespace quillbox::platform
