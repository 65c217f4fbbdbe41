#include "platform/terminal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "platform/prompt_lock.hpp"
#include "testing/pty.hpp"
#include "testing/testing.hpp"

namespace quillbox::platform {
namespace {

using Clock = std::chrono::steady_clock;

// The test types on one side; the code under test opens the other.
class Pty : public test::PseudoTerminal {
 public:
  TerminalHandle open() {
    auto handle = open_terminal_at(path());
    if (!handle) throw std::runtime_error("cannot open " + path());
    return std::move(*handle);
  }
};

TEST(Terminal, NoControllingTerminal) {
  test::in_child_process([] {
    ASSERT_GE(::setsid(), 0);
    EXPECT_FALSE(terminal_is_available());
    EXPECT_FALSE(check_terminal_available());
    EXPECT_FALSE(open_terminal().has_value());
  });
}

TEST(Terminal, RawModeIsUndoneOnEveryPath) {
  Pty pty;
  termios before = pty.attributes();
  ASSERT_TRUE(before.c_lflag & ECHO);
  {
    TerminalHandle handle = pty.open();
    ASSERT_TRUE(enable_raw_mode(handle).has_value());
    termios raw = pty.attributes();
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    restore_terminal_mode(handle);
    EXPECT_EQ(pty.attributes().c_lflag, before.c_lflag);
    ASSERT_TRUE(disable_echo(handle).has_value());
    EXPECT_EQ(pty.attributes().c_lflag & ECHO, 0u);
    EXPECT_TRUE(pty.attributes().c_lflag & ICANON) << "line editing stays for a passphrase";
    // The handle goes without an explicit restore.
  }
  EXPECT_EQ(pty.attributes().c_lflag, before.c_lflag);
  EXPECT_EQ(pty.attributes().c_iflag, before.c_iflag);
}

TEST(Terminal, WritesEverything) {
  Pty pty;
  TerminalHandle handle = pty.open();
  ASSERT_TRUE(enable_raw_mode(handle).has_value());
  std::string text(3000, 'w');
  ASSERT_TRUE(write_terminal_all(handle, text).has_value());
  EXPECT_EQ(pty.screen(), text);
}

TEST(Terminal, ReadsOneBoundedLine) {
  struct Case {
    const char* name;
    std::string typed;
    bool stop_on_ctrl_c;
    std::string text;
  };
  const std::string long_line(5000, 'x');
  const Case cases[] = {
      {"enter", "yes\r", false, "yes\r"},
      {"line feed ends without Ctrl-C stop", "no\nmore", false, "no\nmore"},
      {"Ctrl-C is collected without Ctrl-C stop",
       "a\x03"
       "b\r",
       false,
       "a\x03"
       "b\r"},
      {"Ctrl-C stop", "pw\x03", true, "pw\x03"},
      {"line feed does not end with Ctrl-C stop", "a\nb\r", true, "a\nb\r"},
      {"what follows the terminator comes too", "a\rb", false, "a\rb"},
      {"invalid UTF-8",
       "\xff"
       "a\r",
       false,
       "\xEF\xBF\xBD"
       "a\r"},
  };
  for (const Case& c : cases) {
    Pty pty;
    TerminalHandle handle = pty.open();
    ASSERT_TRUE(enable_raw_mode(handle).has_value()) << c.name;
    pty.type(c.typed);
    // Let the whole text arrive, so that the case does not depend on how reads split it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    TerminalLine line = read_terminal_line_bounded(handle, Clock::now() + std::chrono::seconds(5),
                                                   c.stop_on_ctrl_c);
    ASSERT_EQ(line.end, TerminalLine::End::kLine) << c.name << ": " << line.error;
    EXPECT_EQ(std::string(line.text.view()), c.text) << c.name;
  }
}

TEST(Terminal, LineWithoutTerminatorStopsAtTheBound) {
  Pty pty;
  TerminalHandle handle = pty.open();
  ASSERT_TRUE(enable_raw_mode(handle).has_value());
  std::thread typist([&] {
    for (int i = 0; i < 50; ++i) pty.type(std::string(100, 'x'));
  });
  TerminalLine line =
      read_terminal_line_bounded(handle, Clock::now() + std::chrono::seconds(5), false);
  typist.join();
  ASSERT_EQ(line.end, TerminalLine::End::kLine);
  EXPECT_GT(line.text.size(), kTerminalLineBound);
  EXPECT_LE(line.text.size(), kTerminalLineBound + 256);
}

TEST(Terminal, DeadlinePassesWithoutInput) {
  Pty pty;
  TerminalHandle handle = pty.open();
  ASSERT_TRUE(enable_raw_mode(handle).has_value());
  int flags = ::fcntl(handle.fd(), F_GETFL);
  TerminalLine line =
      read_terminal_line_bounded(handle, Clock::now() + std::chrono::milliseconds(30), false);
  EXPECT_EQ(line.end, TerminalLine::End::kTimedOut);
  EXPECT_EQ(::fcntl(handle.fd(), F_GETFL), flags) << "the status flags are put back";
}

// The router's state exists for the rest of a process once made: these run in a child.
void with_router_state(const std::function<void()>& body) {
  test::in_child_process([&] {
    ASSERT_TRUE(create_signal_router_state(new_unavailable_clipboard()));
    body();
  });
}

TEST(PromptLock, WithoutTheRouterPromptsAreNotSerialised) {
  test::in_child_process([] {
    auto first = lock_terminal_prompt(PromptKind::kApproval);
    auto second = lock_terminal_prompt(PromptKind::kSecureInput);
    EXPECT_TRUE(first.has_value());
    EXPECT_TRUE(second.has_value());
    EXPECT_EQ(first->state(), nullptr);
  });
}

TEST(PromptLock, OnePromptAtATime) {
  with_router_state([] {
    std::atomic<int> stage{0};
    std::thread holder([&] {
      auto guard = lock_terminal_prompt(PromptKind::kApproval);
      EXPECT_TRUE(guard.has_value());
      stage = 1;
      while (stage != 2) std::this_thread::yield();
    });
    while (stage != 1) std::this_thread::yield();
    SignalRouterState* state = signal_router_state();
    {
      std::lock_guard lock(state->lock);
      EXPECT_TRUE(state->prompt_active);
      EXPECT_EQ(state->prompt_kind, PromptKind::kApproval);
    }
    auto refused = lock_terminal_prompt(PromptKind::kSecureInput);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "another terminal prompt is active");
    stage = 2;
    holder.join();
    {
      std::lock_guard lock(state->lock);
      EXPECT_FALSE(state->prompt_active);
    }
    auto after = lock_terminal_prompt(PromptKind::kSecureInput);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->kind(), PromptKind::kSecureInput);
  });
}

TEST(PromptLock, CrashedPromptPoisonsTheLock) {
  with_router_state([] {
    try {
      auto guard = lock_terminal_prompt(PromptKind::kApproval);
      ASSERT_TRUE(guard.has_value());
      throw std::runtime_error("prompt failed");
    } catch (const std::runtime_error&) {
    }
    auto refused = lock_terminal_prompt(PromptKind::kApproval);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "terminal prompt lock is poisoned");
  });
}

TEST(PromptLock, SignalBeforeThePromptDoesNotCancelIt) {
  with_router_state([] {
    SignalRouterState* state = signal_router_state();
    {
      std::lock_guard lock(state->lock);
      state->pending_signal = SIGINT;
    }
    Pty pty;
    TerminalHandle handle = pty.open();
    ASSERT_TRUE(enable_raw_mode(handle).has_value());
    auto guard = lock_terminal_prompt(PromptKind::kApproval);
    ASSERT_TRUE(guard.has_value());
    pty.type("y\r");
    TerminalLine line =
        read_terminal_line_bounded(handle, Clock::now() + std::chrono::seconds(5), false);
    EXPECT_EQ(line.end, TerminalLine::End::kLine);
    {
      std::lock_guard lock(state->lock);
      state->pending_signal = SIGTERM;
    }
    line = read_terminal_line_bounded(handle, Clock::now() + std::chrono::seconds(5), false);
    EXPECT_EQ(line.end, TerminalLine::End::kCanceled);
    EXPECT_EQ(end_prompt_registration(state), SIGTERM);
    EXPECT_EQ(end_prompt_registration(state), std::nullopt);
  });
}

TEST(PromptLock, ReleaseActsOnTheSignalThatArrived) {
  struct Case {
    const char* name;
    PromptKind kind;
    int signal;
    int handled;   // what the shutdown handler saw, 0 for nothing
    int ended_by;  // the signal that ended the process, 0 when it lives on
  };
  const Case cases[] = {
      {"approval SIGINT", PromptKind::kApproval, SIGINT, SIGINT, 0},
      {"approval SIGTERM", PromptKind::kApproval, SIGTERM, SIGTERM, 0},
      {"secure input SIGINT is dropped", PromptKind::kSecureInput, SIGINT, 0, 0},
      {"secure input SIGHUP ends", PromptKind::kSecureInput, SIGHUP, 0, SIGHUP},
      {"approval SIGHUP ends", PromptKind::kApproval, SIGHUP, 0, SIGHUP},
  };
  for (const Case& c : cases) {
    int status = test::child_wait_status([&] {
      ASSERT_TRUE(create_signal_router_state(new_unavailable_clipboard()));
      int handled = 0;
      ASSERT_TRUE(install_process_shutdown_handler([&](int signal) { handled = signal; }));
      {
        auto guard = lock_terminal_prompt(c.kind);
        ASSERT_TRUE(guard.has_value());
        std::lock_guard lock(signal_router_state()->lock);
        signal_router_state()->pending_signal = static_cast<std::uint64_t>(c.signal);
      }
      EXPECT_EQ(handled, c.handled) << c.name;
    });
    if (c.ended_by != 0) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.ended_by)
          << c.name << ": status " << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": " << status;
    }
  }
}

TEST(PromptLock, WithoutAHandlerSigintEndsTheProcess) {
  int status = test::child_wait_status([] {
    ASSERT_TRUE(create_signal_router_state(new_unavailable_clipboard()));
    auto guard = lock_terminal_prompt(PromptKind::kApproval);
    std::lock_guard lock(signal_router_state()->lock);
    signal_router_state()->pending_signal = SIGINT;
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
}

TEST(PromptLock, CallerIsOurParent) {
  CallerProcess caller = describe_parent_process();
  EXPECT_EQ(caller.name, "unknown");
  EXPECT_EQ(caller.pid, static_cast<std::uint32_t>(::getppid()));
}

}  // namespace
}  // namespace quillbox::platform
