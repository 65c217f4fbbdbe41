#include "platform/secure_input.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/signal_router.hpp"
#include "platform/signal_router_state.hpp"
#include "platform/terminal_prompter.hpp"
#include "testing/fixed_environment.hpp"
#include "testing/pty.hpp"
#include "testing/testing.hpp"

namespace quillbox::platform {
namespace {

using namespace std::chrono_literals;
using test::FixedEnvironment;

std::string outcome_text(const Result<SecretString, SecureInputError>& result) {
  if (!result) return "error: " + result.error().text();
  return "value: " + std::string(result->view());
}

TEST(SecureInputEditing, LineEditing) {
  struct Case {
    const char* name;
    std::string typed;
    std::string outcome;
  };
  const Case cases[] = {
      {"backspace",
       "abc\x7f"
       "d\r",
       "value: abd"},
      {"control-H",
       "abc\x08\x08"
       "d\r",
       "value: ad"},
      {"backspace on an empty line",
       "\x7f\x7f"
       "a\r",
       "value: a"},
      {"backspace removes a whole character", "a\xC3\xA9\x7f\r", "value: a"},
      {"trimmed", "  pass word \t\r", "value: pass word"},
      {"blanks only", "   \r", "value: "},
      {"Ctrl-C", "secret\x03", "error: secure input canceled by user"},
      {"escape sequences dropped", "a\x1b[Ab\r", "value: a[Ab"},
      {"line feed dropped", "a\nb\r", "value: ab"},
      {"no-break space is not printable", "a\u00A0b\r", "value: ab"},
      {"what follows Enter is ignored", "ab\rcd", "value: ab"},
      {"no Enter", "abc",
       "error: failed to read from terminal: terminal input exceeded its bound or ended before "
       "Enter"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome_text(edit_secure_input_line(c.typed)), c.outcome) << c.name;
  }
}

TEST(SecureInputBanner, ControlCharactersAreStripped) {
  EXPECT_EQ(strip_control_characters("a\x1b[2Jb\x7f\xC2\x9B"
                                     "c\u00A0d"),
            "a[2Jbc\u00A0d");
  EXPECT_EQ(strip_control_characters("tab\there\nnew"), "tabherenew");
  EXPECT_EQ(strip_control_characters("bad\xff"), "bad\uFFFD");
}

TEST(SecureInputBanner, Layouts) {
  SecureInputRequest request;
  request.title = "GitHub \x1b]0;owned\x07token";
  request.entry = "work/github";
  request.field = "token";
  std::string rule;
  for (int i = 0; i < 64; ++i) rule += "═";
  EXPECT_EQ(render_secure_input_banner(request, false),
            "\n╔" + rule + "╗\n" +
                "║         SECURE INPUT REQUIRED — AGENT CANNOT SEE          ║\n" + "╠" + rule +
                "╣\n" + "Title: GitHub ]0;ownedtoken\nEntry: work/github\nField: token\n" + "╚" +
                rule + "╝\n" + "Enter value (input hidden): ");
  request.details = "for the CI";
  EXPECT_EQ(render_secure_input_banner(request, true),
            "\nSecure input required. The connected agent cannot see this value.\n"
            "Entry: work/github\nField: token\nDetails: for the CI\n"
            "Enter value, input hidden: ");
}

TEST(SecureInputBanner, ScreenReaderChoice) {
  struct Case {
    const char* name;
    FixedEnvironment env;
    bool plain;
  };
  const Case cases[] = {
      {"nothing set", {}, false},
      {"yes", {{"QUILLBOX_SCREEN_READER", "yes"}}, true},
      {"1", {{"QUILLBOX_SCREEN_READER", "1"}}, true},
      {"no wins over NVDA", {{"QUILLBOX_SCREEN_READER", "no"}, {"NVDA_SCREEN_READER", "1"}}, false},
      {"unknown value defers", {{"QUILLBOX_SCREEN_READER", "on"}, {"ORCA_RUNNING", "1"}}, true},
      {"case matters", {{"QUILLBOX_SCREEN_READER", "TRUE"}}, false},
      {"empty NVDA", {{"NVDA_SCREEN_READER", ""}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(use_screen_reader_layout(c.env), c.plain) << c.name;
}

// Runs the prompt on a terminal of its own; the report is the outcome.
test::PtyChildResult prompt_on_pty(std::vector<test::PtyExchange> exchanges,
                                   std::chrono::nanoseconds timeout = 10s,
                                   std::function<void()> before = {}) {
  return test::run_in_pty_child(
      [&] {
        if (before) before();
        SecureInputRequest request;
        request.entry = "work/db";
        request.field = "password";
        request.timeout = timeout;
        return outcome_text(prompt_secure_input(request, FixedEnvironment{}));
      },
      exchanges);
}

TEST(SecureInputPrompt, TypedValues) {
  struct Case {
    const char* name;
    std::string typed;
    std::string outcome;
    std::string screen_end;
  };
  const Case cases[] = {
      {"value", "hunter2\r", "value: hunter2", "(input hidden): \r\n"},
      {"edited",
       "abc\x7f"
       "d\r",
       "value: abd", "(input hidden): \r\n"},
      {"blanks", "   \r", "error: secure input canceled: empty value provided",
       "(input hidden): \r\n"},
      {"Ctrl-C", "hunt\x03", "error: secure input canceled by user",
       "(input hidden): \r\nAborted.\r\n"},
  };
  for (const Case& c : cases) {
    auto run = prompt_on_pty({{"(input hidden): ", c.typed}});
    EXPECT_EQ(run.report, c.outcome) << c.name;
    EXPECT_TRUE(run.screen.ends_with(c.screen_end)) << c.name << ": " << run.screen;
    EXPECT_EQ(run.screen.find("hunt"), std::string::npos) << c.name << ": no echo";
    EXPECT_NE(run.screen.find("Entry: work/db\r\nField: password\r\n"), std::string::npos)
        << c.name;
  }
}

TEST(SecureInputPrompt, TimesOutAndBoundsTheLine) {
  auto timed_out = prompt_on_pty({}, 100ms);
  EXPECT_EQ(timed_out.report, "error: secure input timed out");
  auto unbounded = prompt_on_pty({{"(input hidden): ", std::string(4200, 'x')}});
  EXPECT_EQ(unbounded.report,
            "error: failed to read from terminal: terminal input exceeded its bound or ended "
            "before Enter");
}

TEST(SecureInputPrompt, NoTerminal) {
  test::in_child_process([] {
    ASSERT_GE(::setsid(), 0);
    TerminalPrompter prompter = new_terminal_prompter();
    EXPECT_FALSE(prompter.secure_input->terminal_is_available());
    EXPECT_EQ(outcome_text(prompter.secure_input->ask(SecureInputRequest{})),
              "error: secure input requires an interactive terminal");
  });
}

TEST(SecureInputPrompt, InterruptCallsTheShutdownHandlerOnce) {
  auto run = test::run_in_pty_child(
      [] {
        EXPECT_TRUE(start_mcp_signal_router(new_unavailable_clipboard()).has_value());
        static int calls = 0;
        EXPECT_TRUE(install_process_shutdown_handler([](int signal) {
          calls += 1;
          EXPECT_EQ(signal, SIGINT);
        }));
        SecureInputRequest request;
        std::string outcome = outcome_text(prompt_secure_input(request, FixedEnvironment{}));
        return outcome + "|" + std::to_string(calls);
      },
      {{"(input hidden): ", "", SIGINT}});
  EXPECT_EQ(run.report, "error: context canceled|1");
  EXPECT_TRUE(run.screen.ends_with("\r\nAborted.\r\n")) << run.screen;
}

TEST(SecureInputPrompt, InterruptWithoutAHandlerIsACancel) {
  auto run = test::run_in_pty_child(
      [] {
        EXPECT_TRUE(start_mcp_signal_router(new_unavailable_clipboard()).has_value());
        return outcome_text(prompt_secure_input(SecureInputRequest{}, FixedEnvironment{}));
      },
      {{"(input hidden): ", "", SIGTERM}});
  EXPECT_EQ(run.report, "error: secure input canceled by user");
  EXPECT_TRUE(WIFEXITED(run.wait_status)) << "the release does not deliver it again";
}

TEST(SecureInputPrompt, HangUpEndsTheProcessAfterRestoring) {
  auto run = test::run_in_pty_child(
      [] {
        EXPECT_TRUE(start_mcp_signal_router(new_unavailable_clipboard()).has_value());
        (void)prompt_secure_input(SecureInputRequest{}, FixedEnvironment{});
        return std::string("survived");
      },
      {{"(input hidden): ", "", SIGHUP}});
  EXPECT_TRUE(WIFSIGNALED(run.wait_status) && WTERMSIG(run.wait_status) == SIGHUP)
      << run.wait_status;
  EXPECT_TRUE(run.screen.ends_with("\r\nAborted.\r\n")) << run.screen;
}

}  // namespace
}  // namespace quillbox::platform
