#include "platform/autotype.hpp"

#include <time.h>

#include <cerrno>

#include "base/unicode_space.hpp"
#include "base/utf8.hpp"

namespace quillbox::platform {
namespace {

constexpr std::string_view kWindowPrefix = "wmclass:";

// An empty class name tells nothing about the focus, so it is not compared.
bool names_a_class(const std::string& identity) { return identity.size() > kWindowPrefix.size(); }

constexpr std::string_view kWaylandWithoutTools =
    "autotype: Wayland session detected but neither `wtype` nor `ydotool` is installed.\n"
    "Install one of them:\n"
    "  Debian/Ubuntu: sudo apt install wtype  (or sudo apt install ydotool)\n"
    "  Arch:          sudo pacman -S wtype     (or ydotool)\n"
    "  Fedora:        sudo dnf install wtype   (or ydotool)\n"
    "`quillbox doctor` will warn about this on every run until one is available";

AutotypeError error(AutotypeError::Kind kind, std::string_view message) {
  return AutotypeError{kind, std::string(message)};
}

bool wayland_session(const CommandRunner& runner) {
  std::optional<std::string> display = runner.env_var("WAYLAND_DISPLAY");
  return display && !display->empty();
}

bool strict_focus(const CommandRunner& runner) {
  std::optional<std::string> value = runner.env_var("QUILLBOX_AUTOTYPE_STRICT_FOCUS");
  return value && !value->empty() && *value != "0";
}

// A sleep that resumes after interruptions.
void pause_fully(std::chrono::milliseconds pause) {
  timespec left{static_cast<time_t>(pause.count() / 1000),
                static_cast<long>(pause.count() % 1000) * 1000000};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

Result<void, AutotypeError> run_typing_tool(const CommandRunner& runner, std::string_view program,
                                            std::vector<std::string> args, ByteView text,
                                            std::string_view failure_prefix) {
  auto ran = run_program(runner, program, std::move(args), text, false, ChildEnvMode::kAllowList);
  if (!ran) {
    return unexpected(
        error(AutotypeError::Kind::kCommand, std::string(failure_prefix) + ran.error().message));
  }
  if (!ran->exit.success()) {
    return unexpected(error(AutotypeError::Kind::kCommand,
                            std::string(failure_prefix) + format_exit_status(ran->exit)));
  }
  return {};
}

Result<void, AutotypeError> type_with_tools(const CommandRunner& runner, ByteView text) {
  if (wayland_session(runner)) {
    if (runner.is_on_path("wtype")) {
      return run_typing_tool(runner, "wtype", {"-"}, text, "autotype failed (wtype): ");
    }
    if (runner.is_on_path("ydotool")) {
      return run_typing_tool(runner, "ydotool", {"type", "--file", "/dev/stdin"}, text,
                             "autotype failed (ydotool): ");
    }
    return unexpected(error(AutotypeError::Kind::kUnavailable, kWaylandWithoutTools));
  }
  if (runner.is_on_path("xdotool")) {
    return run_typing_tool(
        runner, "xdotool", {"type", "--clearmodifiers", "--delay", "0", "--file", "-"}, text,
        "autotype failed (xdotool may not be installed or display not available): ");
  }
  return unexpected(
      error(AutotypeError::Kind::kUnavailable, "autotype failed: xdotool not installed"));
}

class SystemAutotyper final : public Autotyper {
 public:
  SystemAutotyper(std::shared_ptr<CommandRunner> runner, std::chrono::milliseconds pause)
      : runner_(std::move(runner)), pause_(pause) {}
  Result<void, AutotypeError> type_text(ByteView text) override {
    return autotype_text(*runner_, text, pause_);
  }

 private:
  std::shared_ptr<CommandRunner> runner_;
  std::chrono::milliseconds pause_;
};

}  // namespace

Result<std::string, AutotypeError> capture_active_window(const CommandRunner& runner) {
  auto unavailable = [] {
    return unexpected(error(AutotypeError::Kind::kUnavailable, kCannotDetectWindow));
  };
  if (wayland_session(runner) || !runner.is_on_path("xdotool")) return unavailable();
  auto ran = run_program(runner, "xdotool", {"getactivewindow", "getwindowclassname"}, {}, true,
                         ChildEnvMode::kAllowList);
  if (!ran || !ran->exit.success()) return unavailable();
  std::string text = utf8_lossy(as_text(ran->output.span()));
  return std::string(kWindowPrefix) + std::string(trim_unicode_space(text));
}

Result<void, AutotypeError> autotype_text(const CommandRunner& runner, ByteView text,
                                          std::chrono::milliseconds pause) {
  bool strict = strict_focus(runner);
  auto first = capture_active_window(runner);
  if (!first) {
    if (strict) return unexpected(std::move(first.error()));
    return type_with_tools(runner, text);
  }
  pause_fully(pause);
  auto second = capture_active_window(runner);
  // A failed second look does not stop the typing, in strict mode neither.
  if (second && names_a_class(*first) && names_a_class(*second) && *first != *second) {
    return unexpected(error(AutotypeError::Kind::kFocusChanged,
                            "autotype: active window changed between capture and send — "
                            "aborting to prevent typing into the wrong app"));
  }
  return type_with_tools(runner, text);
}

std::shared_ptr<Autotyper> new_system_autotyper() {
  return new_system_autotyper(new_system_command_runner());
}

std::shared_ptr<Autotyper> new_system_autotyper(std::shared_ptr<CommandRunner> runner,
                                                std::chrono::milliseconds pause) {
  return std::make_shared<SystemAutotyper>(std::move(runner), pause);
}

}  // namespace quillbox::platform
