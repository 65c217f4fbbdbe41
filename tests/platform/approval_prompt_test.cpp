#include "platform/approval_prompt.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "base/utf8.hpp"
#include "platform/prompt_lock.hpp"
#include "platform/signal_router.hpp"
#include "testing/pty.hpp"
#include "testing/testing.hpp"

namespace quillbox::platform {
namespace {

using namespace std::chrono_literals;

std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) (void)decode_utf8(text, pos);
  return count;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

// Line feeds without a carriage return before them: in raw mode each would start the next line
// below the end of the one above.
std::size_t bare_line_feeds(const std::string& screen) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < screen.size(); ++i) {
    if (screen[i] == '\n' && (i == 0 || screen[i - 1] != '\r')) ++count;
  }
  return count;
}

// Whether the terminal echoes again: the prompt left it as it found it.
std::string echo_state() {
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  ::tcgetattr(fd, &t);
  ::close(fd);
  return (t.c_lflag & ECHO) ? "echo on" : "echo off";
}

std::string outcome_text(const Result<ApprovalPromptOutcome, ApprovalPromptError>& result) {
  if (!result) return result.error().text();
  return std::string(result->approved ? "approved" : "refused") +
         (result->remember ? " remember" : "");
}

TEST(ApprovalBox, MinimalRequest) {
  ApprovalPromptRequest request;
  const std::string rule = [] {
    std::string r;
    for (int i = 0; i < 68; ++i) r += "═";
    return r;
  }();
  std::string dash;
  for (int i = 0; i < 68; ++i) dash += "─";
  std::string expected =
      "\n╔" + rule + "╗\n" +
      "║                  MCP OPERATION APPROVAL REQUIRED                   ║\n" + "╠" + rule +
      "╣\n" + "║ Risk:      \U0001F7E2 LOW" + std::string(51, ' ') + " ║\n" +
      "║ Secrets:   0 accessed this session" + std::string(33, ' ') + " ║\n" + "║" + dash + "║\n" +
      "╚" + rule + "╝\n" + "\nApprove this operation? (y/n): ";
  EXPECT_EQ(render_approval_box(request), expected);
}

TEST(ApprovalBox, RowsAndWidths) {
  ApprovalPromptRequest request;
  request.agent = "claude";
  request.directory = "/home/u/project";
  request.git = "main";
  request.project = "quillbox";
  request.operation = "execute_with_secret";
  request.details = std::string(54, 'd') + "\xC3\xA9" + "tail";  // é straddles byte 53..55
  request.secrets_accessed = 7;
  request.risk = RiskLevel::kCritical;
  request.allow_remember = true;
  std::vector<std::string> lines = lines_of(render_approval_box(request));
  std::vector<std::string> labels;
  for (const std::string& line : lines) {
    if (line.rfind("║ ", 0) != 0 || line.find("MCP OPERATION") != std::string::npos) {
      if (!line.empty() && line.rfind("\nApprove", 0) != 0 && line.rfind("Approve", 0) != 0) {
        EXPECT_EQ(code_points(line), 70u) << line;
      }
      continue;
    }
    EXPECT_EQ(code_points(line), 71u) << line;
    labels.push_back(line.substr(4, 11));
  }
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Agent:     ", "Risk:      ", "Directory: ", "Git:       ",
                                      "Project:   ", "Secrets:   ", "Operation: ", "Details:   "}));
  std::string all = render_approval_box(request);
  EXPECT_NE(all.find("\U0001F534 CRITICAL"), std::string::npos);
  EXPECT_NE(all.find("7 accessed this session"), std::string::npos);
  EXPECT_NE(all.find(std::string(53, 'd') + "..."), std::string::npos) << "cut at 53 bytes";
  EXPECT_NE(all.find("(y/n/r, r=remember for session): "), std::string::npos);

  std::string row;
  format_approval_box_row(row, "Details:   ", std::string(52, 'd') + "\xC3\xA9" + "xxx");
  EXPECT_NE(row.find(std::string(52, 'd') + "\xEF\xBF\xBD..."), std::string::npos)
      << "a character cut at byte 53 shows as U+FFFD";
  row.clear();
  format_approval_box_row(row, "Details:   ", std::string(56, 'd'));
  EXPECT_EQ(row, "║ Details:   " + std::string(56, 'd') + " ║\n") << "56 bytes fit";
}

TEST(ApprovalAnswer, Judging) {
  struct Case {
    const char* answer;
    bool yes;
    bool remember;
  };
  const Case cases[] = {
      {"y\r", true, false},
      {" Yes \r", true, false},
      {"Y", true, false},
      {"REMEMBER\r", true, true},
      {"r", true, true},
      {"\r", false, false},
      {"", false, false},
      {"no", false, false},
      {"y\x03", false, false},
      {"yess", false, false},
      {"\u00A0y\u3000", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_approval_yes(c.answer), c.yes) << c.answer;
    EXPECT_EQ(is_approval_remember(c.answer), c.remember) << c.answer;
  }
}

TEST(ApprovalTimeout, GoDurationsAndTheDefault) {
  EXPECT_EQ(render_go_duration(30s), "30s");
  EXPECT_EQ(render_go_duration(90s), "1m30s");
  EXPECT_EQ(render_go_duration(1h), "1h0m0s");
  EXPECT_EQ(render_go_duration(1500us), "1.5ms");
  EXPECT_EQ(render_go_duration(0s), "0s");
  ApprovalPromptRequest request;
  EXPECT_EQ(approval_timeout(request), 30s);
  EXPECT_EQ((ApprovalPromptError{ApprovalPromptError::Kind::kTimeout, {}, approval_timeout(request)}
                 .text()),
            "approval timed out after 30s");
  request.timeout = 2s;
  EXPECT_EQ(approval_timeout(request), 2s);
}

TEST(ApprovalPrompt, AnswersOnTheTerminal) {
  struct Case {
    const char* name;
    bool allow_remember;
    std::string typed;
    std::string outcome;
    std::string echoed;
  };
  const Case cases[] = {
      {"yes", false, "y\r", "approved", "yes\r\n"},
      {"Enter alone", false, "\r", "refused", "no\r\n"},
      {"blanks and capitals", false, "  Yes \r", "approved", "yes\r\n"},
      {"remember", true, "REMEMBER\r", "approved remember", "yes\r\n"},
      {"remember not offered", false, "remember\r", "approved", "yes\r\n"},
      {"typed Ctrl-C is part of the answer", false, "y\x03\r", "refused", "no\r\n"},
  };
  for (const Case& c : cases) {
    auto run = test::run_in_pty_child(
        [&] {
          ApprovalPromptRequest request;
          request.agent = "agent-7";
          request.operation = "get_secret";
          request.allow_remember = c.allow_remember;
          request.timeout = 10s;
          auto dialog = new_terminal_approval_dialog();
          EXPECT_TRUE(dialog->terminal_is_available());
          std::string outcome = outcome_text(dialog->ask(request));
          return outcome + "|" + echo_state();
        },
        {{"): ", c.typed}});
    EXPECT_TRUE(WIFEXITED(run.wait_status) && WEXITSTATUS(run.wait_status) == 0) << c.name;
    EXPECT_EQ(run.report, c.outcome + "|echo on") << c.name;
    EXPECT_EQ(bare_line_feeds(run.screen), 0u) << c.name << ": drawn in raw mode";
    EXPECT_NE(run.screen.find("║ Agent:     agent-7"), std::string::npos) << c.name;
    EXPECT_TRUE(run.screen.ends_with(c.echoed)) << c.name << ": " << run.screen;
    if (c.typed != "\r") {
      EXPECT_EQ(run.screen.find(c.typed), std::string::npos) << c.name << ": no echo";
    }
  }
}

TEST(ApprovalPrompt, TimesOut) {
  auto run = test::run_in_pty_child(
      [] {
        ApprovalPromptRequest request;
        request.timeout = 100ms;
        return outcome_text(prompt_approval_yes_no(request)) + "|" + echo_state();
      },
      {});
  EXPECT_EQ(run.report, "approval timed out after 100ms|echo on");
}

TEST(ApprovalPrompt, NoTerminal) {
  test::in_child_process([] {
    ASSERT_GE(::setsid(), 0);
    auto dialog = new_terminal_approval_dialog();
    EXPECT_FALSE(dialog->terminal_is_available());
    EXPECT_EQ(outcome_text(dialog->ask(ApprovalPromptRequest{})),
              "approval required but no TTY available (running non-interactively)");
  });
}

TEST(ApprovalPrompt, SecondPromptFailsAtOnceAndWritesNothing) {
  auto run = test::run_in_pty_child(
      [] {
        EXPECT_TRUE(start_mcp_signal_router(new_unavailable_clipboard()).has_value());
        auto first = lock_terminal_prompt(PromptKind::kSecureInput);
        EXPECT_TRUE(first.has_value());
        return outcome_text(prompt_approval_yes_no(ApprovalPromptRequest{}));
      },
      {});
  EXPECT_EQ(run.report, "failed to read from terminal: another terminal prompt is active");
  EXPECT_EQ(run.screen, "");
}

TEST(ApprovalPrompt, SignalEndsThePromptThenReachesTheShutdownHandler) {
  auto run = test::run_in_pty_child(
      [] {
        EXPECT_TRUE(start_mcp_signal_router(new_unavailable_clipboard()).has_value());
        static std::string order;
        EXPECT_TRUE(install_process_shutdown_handler(
            [](int signal) { order += "handler " + std::to_string(signal) + "," + echo_state(); }));
        std::string outcome = outcome_text(prompt_approval_yes_no(ApprovalPromptRequest{}));
        return outcome + "|" + order;
      },
      {{"(y/n): ", "", SIGTERM}});
  EXPECT_EQ(run.report, "failed to read from terminal: context canceled|handler 15,echo on")
      << "the terminal is restored before the handler runs";
}

TEST(ApprovalPrompt, SignalWithoutAHandlerEndsTheProcessAfterRestoring) {
  auto run = test::run_in_pty_child(
      [] {
        EXPECT_TRUE(start_mcp_signal_router(new_unavailable_clipboard()).has_value());
        (void)prompt_approval_yes_no(ApprovalPromptRequest{});
        return std::string("survived");
      },
      {{"(y/n): ", "", SIGINT}});
  EXPECT_TRUE(WIFSIGNALED(run.wait_status) && WTERMSIG(run.wait_status) == SIGINT)
      << run.wait_status;
  EXPECT_EQ(run.report, "");
}

}  // namespace
}  // namespace quillbox::platform
