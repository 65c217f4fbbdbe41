#include "platform/clipboard.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "testing/fake_command_runner.hpp"
#include "testing/fixed_environment.hpp"
#include "testing/testing.hpp"

namespace quillbox::platform {
namespace {

using test::FakeCommandRunner;

std::shared_ptr<FakeCommandRunner> runner_with(std::set<std::string, std::less<>> tools,
                                               std::optional<std::string> wayland = {}) {
  auto runner = std::make_shared<FakeCommandRunner>();
  runner->on_path = std::move(tools);
  if (wayland) runner->env["WAYLAND_DISPLAY"] = *wayland;
  return runner;
}

TEST(ClipboardBackendChoice, FirstAvailableRowWins) {
  struct Case {
    const char* name;
    std::set<std::string, std::less<>> tools;
    std::optional<std::string> wayland;
    const char* copy;  // the copy command line, or "" for none
    const char* paste;
  };
  const Case cases[] = {
      {"wayland",
       {"wl-copy", "wl-paste", "xclip"},
       "wayland-0",
       "wl-copy",
       "wl-paste --no-newline"},
      {"empty WAYLAND_DISPLAY",
       {"wl-copy", "wl-paste", "xclip"},
       "",
       "xclip -in -selection clipboard",
       "xclip -out -selection clipboard"},
      {"wayland without wl-paste",
       {"wl-copy", "xsel"},
       "wayland-0",
       "xsel --input --clipboard",
       "xsel --output --clipboard"},
      {"xclip before xsel",
       {"xsel", "xclip"},
       std::nullopt,
       "xclip -in -selection clipboard",
       "xclip -out -selection clipboard"},
      {"termux",
       {"termux-clipboard-set", "termux-clipboard-get"},
       std::nullopt,
       "termux-clipboard-set",
       "termux-clipboard-get"},
      {"termux half", {"termux-clipboard-set"}, std::nullopt, "", ""},
      {"windows",
       {"clip.exe", "powershell.exe"},
       std::nullopt,
       "clip.exe",
       "powershell.exe Get-Clipboard"},
      {"nothing", {}, "wayland-0", "", ""},
  };
  for (const Case& c : cases) {
    auto runner = runner_with(c.tools, c.wayland);
    auto backend = select_clipboard_backend(*runner);
    if (std::string_view(c.copy).empty()) {
      EXPECT_FALSE(backend.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(backend.has_value()) << c.name;
    auto line = [](const std::string& program, const std::vector<std::string>& args) {
      std::string text = program;
      for (const auto& arg : args) text += " " + arg;
      return text;
    };
    EXPECT_EQ(line(backend->copy_program, backend->copy_args), c.copy) << c.name;
    EXPECT_EQ(line(backend->paste_program, backend->paste_args), c.paste) << c.name;
    EXPECT_EQ(backend->strip_crlf, std::string_view(c.name) == "windows") << c.name;
  }
}

TEST(Clipboard, CopyPutsTheTextOnStandardInputOnly) {
  auto runner = runner_with({"xclip"});
  auto clipboard = new_system_clipboard(runner);
  ASSERT_TRUE(clipboard->copy(as_bytes("hunter2")).has_value());
  ASSERT_TRUE(clipboard->clear().has_value());
  auto calls = runner->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].program, "xclip");
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-in", "-selection", "clipboard"}));
  EXPECT_EQ(calls[0].input, "hunter2");
  EXPECT_EQ(calls[0].env, ChildEnvMode::kWholeEnvironment);
  EXPECT_TRUE(calls[0].report_input_error) << "a failed write must not pass for a copy";
  EXPECT_FALSE(calls[0].capture);
  EXPECT_EQ(calls[1].input, "") << "clear is a copy of the empty text";
}

TEST(Clipboard, Failures) {
  struct Case {
    const char* name;
    FakeCommandRunner::Answer answer;
    const char* text;
  };
  const Case cases[] = {
      {"exit status", [](auto&) { return FakeCommandRunner::exited(1); }, "exit status 1"},
      {"killed", [](auto&) { return FakeCommandRunner::signaled(SIGKILL); }, "signal: killed"},
      {"runner error",
       [](auto&) -> Result<CommandOutput, ProcessError> {
         return unexpected(ProcessError{ProcessError::Kind::kInputWrite, "write |1: broken pipe"});
       },
       "write |1: broken pipe"},
  };
  for (const Case& c : cases) {
    auto runner = runner_with({"xclip"});
    runner->answer = c.answer;
    auto copied = new_system_clipboard(runner)->copy(as_bytes("v"));
    ASSERT_FALSE(copied.has_value()) << c.name;
    EXPECT_EQ(copied.error().kind, ClipboardError::Kind::kCommand) << c.name;
    EXPECT_EQ(copied.error().text(), c.text) << c.name;
    auto read = open_clipboard_for_get(runner)->read();
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_EQ(read.error(), c.text) << c.name;
  }
}

TEST(Clipboard, NoToolsAtAll) {
  auto runner = runner_with({});
  auto clipboard = new_system_clipboard(runner);
  auto readable = open_clipboard_for_get(runner);
  auto copied = clipboard->copy(as_bytes("v"));
  auto cleared = clipboard->clear();
  ASSERT_FALSE(copied.has_value());
  ASSERT_FALSE(cleared.has_value());
  EXPECT_EQ(copied.error().kind, ClipboardError::Kind::kUnavailable);
  EXPECT_EQ(copied.error().text(), kNoClipboardUtilities);
  EXPECT_EQ(cleared.error().text(), kNoClipboardUtilities);
  EXPECT_EQ(readable->copy(as_bytes("v")).error(), kNoClipboardUtilities);
  EXPECT_EQ(readable->read().error(), kNoClipboardUtilities);
  EXPECT_TRUE(runner->calls().empty());
}

TEST(Clipboard, ReadBack) {
  struct Case {
    const char* name;
    std::set<std::string, std::less<>> tools;
    std::string printed;
    std::string text;
  };
  const Case cases[] = {
      {"windows line end", {"clip.exe", "powershell.exe"}, "ab\r\n", "ab"},
      {"windows one byte", {"clip.exe", "powershell.exe"}, "a", "a"},
      {"windows only CR LF", {"clip.exe", "powershell.exe"}, "\r\n", ""},
      {"windows without line end", {"clip.exe", "powershell.exe"}, "abcd", "ab"},
      {"x11 keeps everything", {"xsel"}, "ab\r\n", "ab\r\n"},
      {"invalid UTF-8",
       {"xsel"},
       "a\xff"
       "b\xe2\x82",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    auto runner = runner_with(c.tools);
    std::string printed = c.printed;
    runner->answer = [printed](auto&) { return FakeCommandRunner::exited(0, printed); };
    auto read = open_clipboard_for_get(runner)->read();
    ASSERT_TRUE(read.has_value()) << c.name;
    EXPECT_EQ(std::string(read->view()), c.text) << c.name;
    auto calls = runner->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].capture) << c.name;
    EXPECT_EQ(calls[0].input, "") << c.name;
  }
}

TEST(Clipboard, UnavailableClipboardOfTheStdioServer) {
  auto clipboard = new_unavailable_clipboard();
  auto copied = clipboard->copy(as_bytes("v"));
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error().text(), "clipboard backend unavailable");
  EXPECT_TRUE(clipboard->clear().has_value());
}

TEST(Clipboard, PasteboardRefusesEveryChange) {
  auto pasteboard = new_system_pasteboard();
  auto written = pasteboard->write_concealed(as_bytes("v"), "id:00");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().text, kPasteboardUnavailable);
  EXPECT_FALSE(written.error().may_have_changed);
  EXPECT_EQ(pasteboard->clear_if_unchanged(3).error(), kPasteboardUnavailable);
  EXPECT_EQ(pasteboard->change_count().error(), kPasteboardUnavailable);
  auto marker = pasteboard->read_marker();
  ASSERT_TRUE(marker.has_value());
  EXPECT_FALSE(marker->has_value());
}

// Through the real runner, with a stand-in "xclip" that keeps the clipboard in a file.
TEST(Clipboard, RoundTripThroughARealTool) {
  test::TempDir dir;
  std::string store = (dir / "clipboard").string();
  test::write_file(dir / "xclip", "#!/bin/sh\ncase \"$1\" in -in) cat > '" + store +
                                      "';; -out) cat '" + store + "';; esac\n");
  ASSERT_EQ(::chmod((dir / "xclip").c_str(), 0755), 0);
  test::FixedEnvironment env{{"PATH", dir.path().string() + ":/usr/bin:/bin"}};
  auto runner = new_system_command_runner(env);
  auto clipboard = open_clipboard_for_get(runner);
  ASSERT_TRUE(clipboard->copy(as_bytes("s3cret\n")).has_value());
  EXPECT_EQ(test::read_file(store), "s3cret\n");
  auto read = clipboard->read();
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(std::string(read->view()), "s3cret\n");
  ASSERT_TRUE(new_system_clipboard(runner)->clear().has_value());
  EXPECT_EQ(test::read_file(store), "");
}

}  // namespace
}  // namespace quillbox::platform
