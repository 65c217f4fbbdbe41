#include "platform/tui/session.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <thread>

#include "testing/pty.hpp"
#include "testing/testing.hpp"

namespace quillbox::platform::tui {
namespace {

using namespace std::chrono_literals;

using Pty = test::PseudoTerminal;

bool same_mode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cflag == b.c_cflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

std::unique_ptr<TerminalSession> open_session(const Pty& pty, bool alternate = false) {
  auto session = TerminalSession::open({alternate, true, pty.path()});
  if (!session) throw std::runtime_error(session.error());
  return std::move(*session);
}

TEST(TerminalSession, RestoresTheTerminalOnEveryWayOut) {
  struct Case {
    const char* name;
    std::function<void()> end;  // ends the child while the session is open
    bool signalled;
    int status;  // the signal, or the exit status
  };
  const Case cases[] = {
      {"panic unwinds", [] { throw std::logic_error("broken invariant"); }, false, 101},
      {"terminate", [] { std::terminate(); }, true, SIGABRT},
      {"SIGTERM", [] { ::kill(::getpid(), SIGTERM); }, true, SIGTERM},
      {"SIGHUP", [] { ::kill(::getpid(), SIGHUP); }, true, SIGHUP},
      {"SIGQUIT", [] { ::kill(::getpid(), SIGQUIT); }, false, 2},
      {"SIGINT from outside", [] { ::kill(::getpid(), SIGINT); }, true, SIGINT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    termios before = pty.attributes();
    int status = test::child_wait_status([&] {
      try {
        auto session = open_session(pty, true);
        c.end();
        for (int i = 0; i < 500; ++i) std::this_thread::sleep_for(10ms);
      } catch (const std::logic_error&) {
        ::_exit(101);  // as the command thread's guard does, after the unwinding
      }
      ::_exit(0);
    });
    if (c.signalled) {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), c.status);
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), c.status);
    }
    EXPECT_TRUE(same_mode(pty.attributes(), before));
    std::string out = pty.screen();
    EXPECT_NE(out.find("\x1b[?1049h\x1b[?25l"), std::string::npos);
    EXPECT_NE(out.find("\x1b[?1049l\x1b[?25h"), std::string::npos) << out;
  }
}

TEST(TerminalSession, RawWhileOpenRestoredAfter) {
  Pty pty;
  termios before = pty.attributes();
  {
    auto session = open_session(pty);
    termios during = pty.attributes();
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_FALSE(TerminalSession::open({false, true, pty.path()}).has_value());
  }
  EXPECT_TRUE(same_mode(pty.attributes(), before));
  EXPECT_TRUE(TerminalSession::open({false, true, pty.path()}).has_value());
}

TEST(TerminalSession, KeysResizesAndALoneEscape) {
  Pty pty;
  pty.resize(100, 30);
  auto session = open_session(pty);
  EXPECT_EQ(session->size().columns, 100u);
  EXPECT_EQ(session->size().rows, 30u);

  pty.type("h\x1b[1;5D\x1b");
  auto event = session->next_event(1s);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(key_name(event->key), "h");
  event = session->next_event(1s);
  EXPECT_EQ(key_name(event->key), "ctrl+left");
  // The lone ESC waits for a possible rest, then is the Escape key.
  event = session->next_event(1s);
  ASSERT_EQ(event->kind, Event::Kind::kKey);
  EXPECT_EQ(key_name(event->key), "esc");

  event = session->next_event(0ms);
  EXPECT_EQ(event->kind, Event::Kind::kTimeout);

  pty.resize(10, 3);
  ::kill(::getpid(), SIGWINCH);
  event = session->next_event(1s);
  ASSERT_EQ(event->kind, Event::Kind::kResize);
  EXPECT_EQ(session->size().columns, 10u);
  EXPECT_EQ(session->size().rows, 3u);

  ASSERT_TRUE(session->write("paint").has_value());
  EXPECT_NE(pty.screen().find("paint"), std::string::npos);
}

}  // namespace
}  // namespace quillbox::platform::tui
