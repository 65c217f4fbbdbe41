// Typing a secret into the window that has the keyboard focus, through the desktop's typing
// tools (xdotool on X11, wtype or else ydotool on Wayland), so that an agent can fill a login
// form without the secret passing through the agent or the clipboard. On X11 the focused
// window's class is looked at twice, a short pause apart, and nothing is typed when the focus
// moved.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/bytes.hpp"
#include "base/command_runner.hpp"
#include "base/result.hpp"

namespace quillbox::platform {

struct AutotypeError {
  enum class Kind {
    kUnavailable,   // no way to detect the window, or no typing tool
    kFocusChanged,  // the focused window changed between the two looks
    kCommand,       // a typing tool failed to run or ended unsuccessfully
  };
  Kind kind = Kind::kCommand;
  std::string message;

  const std::string& text() const { return message; }
};

inline constexpr std::string_view kCannotDetectWindow =
    "autotype: cannot detect active window on this platform";

class Autotyper {
 public:
  virtual ~Autotyper() = default;
  virtual Result<void, AutotypeError> type_text(ByteView text) = 0;
};

inline constexpr std::chrono::milliseconds kFocusCheckPause(200);

// With a new system CommandRunner.
std::shared_ptr<Autotyper> new_system_autotyper();
std::shared_ptr<Autotyper> new_system_autotyper(std::shared_ptr<CommandRunner> runner,
                                                std::chrono::milliseconds pause = kFocusCheckPause);

// "wmclass:{class}" of the focused X11 window; kUnavailable with kCannotDetectWindow on
// Wayland, without xdotool, or when xdotool fails.
Result<std::string, AutotypeError> capture_active_window(const CommandRunner& runner);

// The body of type_text: the focus check (fatal when QUILLBOX_AUTOTYPE_STRICT_FOCUS is set,
// not empty and not "0"), then the text on the typing tool's standard input.
Result<void, AutotypeError> autotype_text(const CommandRunner& runner, ByteView text,
                                          std::chrono::milliseconds pause = kFocusCheckPause);

}  // namespace quillbox::platform
