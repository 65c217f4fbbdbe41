#include "platform/autotype.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "testing/fake_command_runner.hpp"

namespace quillbox::platform {
namespace {

using test::FakeCommandRunner;

// Answers the two looks at the focused window from a script ("!" fails the look), and exits
// the typing tool with `typing_status`.
std::shared_ptr<FakeCommandRunner> desktop(std::set<std::string, std::less<>> tools,
                                           std::map<std::string, std::string, std::less<>> env,
                                           std::deque<std::string> looks, int typing_status = 0) {
  auto runner = std::make_shared<FakeCommandRunner>();
  runner->on_path = std::move(tools);
  runner->env = std::move(env);
  auto script = std::make_shared<std::deque<std::string>>(std::move(looks));
  runner->answer = [script, typing_status](const FakeCommandRunner::Call& call) {
    if (call.args.size() == 2 && call.args[0] == "getactivewindow") {
      std::string look = script->empty() ? "" : script->front();
      if (!script->empty()) script->pop_front();
      return look == "!" ? FakeCommandRunner::exited(1) : FakeCommandRunner::exited(0, look);
    }
    return FakeCommandRunner::exited(typing_status);
  };
  return runner;
}

TEST(Autotype, FocusCheckAndToolChoice) {
  const std::string xdotool_typing = "xdotool type --clearmodifiers --delay 0 --file -";
  const std::string looks = "xdotool getactivewindow getwindowclassname";
  const std::string wayland_text =
      "autotype: Wayland session detected but neither `wtype` nor `ydotool` is installed.\n"
      "Install one of them:\n"
      "  Debian/Ubuntu: sudo apt install wtype  (or sudo apt install ydotool)\n"
      "  Arch:          sudo pacman -S wtype     (or ydotool)\n"
      "  Fedora:        sudo dnf install wtype   (or ydotool)\n"
      "`quillbox doctor` will warn about this on every run until one is available";
  struct Case {
    const char* name;
    std::set<std::string, std::less<>> tools;
    std::map<std::string, std::string, std::less<>> env;
    std::deque<std::string> looks;
    int typing_status;
    std::string error;  // empty: typed
    std::vector<std::string> commands;
  };
  const Case cases[] = {
      {"same window",
       {"xdotool"},
       {},
       {"Firefox\n", " Firefox "},
       0,
       "",
       {looks, looks, xdotool_typing}},
      {"focus moved",
       {"xdotool"},
       {},
       {"Firefox\n", "Terminal\n"},
       0,
       "autotype: active window changed between capture and send — aborting to prevent typing "
       "into the wrong app",
       {looks, looks}},
      {"second look fails, strict",
       {"xdotool"},
       {{"QUILLBOX_AUTOTYPE_STRICT_FOCUS", "1"}},
       {"Firefox", "!"},
       0,
       "",
       {looks, looks, xdotool_typing}},
      {"empty class skips the comparison",
       {"xdotool"},
       {},
       {"Firefox", "  "},
       0,
       "",
       {looks, looks, xdotool_typing}},
      {"no xdotool", {}, {}, {}, 0, "autotype failed: xdotool not installed", {}},
      {"no xdotool, strict",
       {},
       {{"QUILLBOX_AUTOTYPE_STRICT_FOCUS", "yes"}},
       {},
       0,
       std::string(kCannotDetectWindow),
       {}},
      {"first look fails, not strict", {"xdotool"}, {}, {"!"}, 0, "", {looks, xdotool_typing}},
      {"xdotool fails",
       {"xdotool"},
       {},
       {"A", "A"},
       1,
       "autotype failed (xdotool may not be installed or display not available): exit status 1",
       {looks, looks, xdotool_typing}},
      {"wayland prefers wtype",
       {"wtype", "ydotool", "xdotool"},
       {{"WAYLAND_DISPLAY", "w-0"}},
       {},
       0,
       "",
       {"wtype -"}},
      {"wayland ydotool",
       {"ydotool"},
       {{"WAYLAND_DISPLAY", "w-0"}},
       {},
       0,
       "",
       {"ydotool type --file /dev/stdin"}},
      {"wayland wtype fails",
       {"wtype"},
       {{"WAYLAND_DISPLAY", "w-0"}},
       {},
       2,
       "autotype failed (wtype): exit status 2",
       {"wtype -"}},
      {"wayland without tools", {"xdotool"}, {{"WAYLAND_DISPLAY", "w-0"}}, {}, 0, wayland_text, {}},
      {"wayland, strict",
       {"wtype"},
       {{"WAYLAND_DISPLAY", "w-0"}, {"QUILLBOX_AUTOTYPE_STRICT_FOCUS", "1"}},
       {},
       0,
       std::string(kCannotDetectWindow),
       {}},
  };
  for (const Case& c : cases) {
    auto runner = desktop(c.tools, c.env, c.looks, c.typing_status);
    auto typed =
        new_system_autotyper(runner, std::chrono::milliseconds(0))->type_text(as_bytes("s3cret"));
    if (c.error.empty()) {
      EXPECT_TRUE(typed.has_value()) << c.name << ": " << typed.error().text();
    } else {
      ASSERT_FALSE(typed.has_value()) << c.name;
      EXPECT_EQ(typed.error().text(), c.error) << c.name;
    }
    EXPECT_EQ(runner->command_lines(), c.commands) << c.name;
    for (const auto& call : runner->calls()) {
      EXPECT_EQ(call.env, ChildEnvMode::kAllowList) << c.name;
      bool look = call.args.size() == 2;
      EXPECT_EQ(call.input, look ? "" : "s3cret") << c.name << ": the text goes on stdin";
      EXPECT_EQ(call.capture, look) << c.name;
    }
  }
}

TEST(Autotype, StrictModeSetting) {
  struct Case {
    std::optional<std::string> value;
    bool strict;
  };
  const Case cases[] = {
      {std::nullopt, false}, {"", false}, {"0", false}, {"00", true}, {"1", true}, {"on", true},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string, std::less<>> env;
    if (c.value) env["QUILLBOX_AUTOTYPE_STRICT_FOCUS"] = *c.value;
    auto runner = desktop({}, env, {});
    auto typed = autotype_text(*runner, as_bytes("x"), std::chrono::milliseconds(0));
    ASSERT_FALSE(typed.has_value());
    EXPECT_EQ(typed.error().text(), c.strict ? std::string(kCannotDetectWindow)
                                             : "autotype failed: xdotool not installed")
        << (c.value ? "\"" + *c.value + "\"" : "unset");
  }
}

TEST(Autotype, WindowIdentity) {
  auto runner = desktop({"xdotool"}, {}, {"  Navigator\xff\n"});
  auto window = capture_active_window(*runner);
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(*window, "wmclass:Navigator\uFFFD");
}

}  // namespace
}  // namespace quillbox::platform
