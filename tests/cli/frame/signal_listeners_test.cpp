// The listeners run in forked children that send themselves real signals; the parent reads how
// each child ended and what its hooks wrote.
#include "cli/frame/signal_listeners.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "testing/testing.hpp"

namespace quillbox::cli {
namespace {

using std::chrono::milliseconds;

// Appends a line to the log that the parent reads afterwards.
void note(const std::filesystem::path& log, const std::string& line) {
  std::ofstream(log, std::ios::app) << line << "\n";
}

// Gives the listener time to act; a child still alive after it failed the test.
[[noreturn]] void linger() {
  for (int i = 0; i < 500; ++i) std::this_thread::sleep_for(milliseconds(10));
  _exit(99);
}

void wait_for_lines(const std::filesystem::path& log, std::size_t lines) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) return;
    std::this_thread::sleep_for(milliseconds(10));
  }
  _exit(96);
}

std::shared_ptr<platform::SignalChannel> channel_for(std::initializer_list<int> signals) {
  auto channel = platform::SignalChannel::open(signals);
  if (!channel) _exit(98);
  return *channel;
}

CommandSignalListener forwarding_listener(const std::filesystem::path& log) {
  CommandSignalListener listener;
  listener.channel = channel_for({SIGINT, SIGTERM, SIGHUP, SIGQUIT});
  listener.forward_to_child_group = [log](int s) { note(log, "group " + std::to_string(s)); };
  listener.forward_to_child = [log](int s) { note(log, "child " + std::to_string(s)); };
  return listener;
}

TEST(CommandSignals, ASignalIsForwardedAndEndsTheProcessAsItWould) {
  struct Case {
    int signal;
    bool exits;  // with status 2 instead of by the signal
  };
  const Case cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGQUIT, true}};
  for (const Case& c : cases) {
    test::TempDir dir;
    auto log = dir / "log";
    auto temporary = dir / "temporary";
    test::write_file(temporary, "secret material");
    int status = test::child_wait_status([&] {
      CommandSignalListener listener = forwarding_listener(log);
      listener.cleanup_file = temporary.string();
      start_command_signal_thread(std::move(listener));
      kill(getpid(), c.signal);
      linger();
    });
    std::string name = strsignal(c.signal);
    if (c.exits) {
      ASSERT_TRUE(WIFEXITED(status)) << name;
      EXPECT_EQ(WEXITSTATUS(status), 2) << name;
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << name;
      EXPECT_EQ(WTERMSIG(status), c.signal) << name;
    }
    std::string s = std::to_string(c.signal);
    EXPECT_EQ(test::read_file(log), "group " + s + "\nchild " + s + "\n") << name;
    EXPECT_FALSE(std::filesystem::exists(temporary)) << name;
  }
}

TEST(CommandSignals, HooksKeepTheProcessRunning) {
  test::TempDir dir;
  auto log = dir / "log";
  int status = test::child_wait_status([&] {
    CommandSignalListener listener = forwarding_listener(log);
    listener.on_interrupt = [log](int s) { note(log, "interrupt " + std::to_string(s)); };
    listener.hangup_hooks = HangupHooks{[log](int) {
                                          note(log, "hangup");
                                          return false;
                                        },
                                        [log] { note(log, "cleanup"); }};
    listener.sighup_ignored_at_start = true;
    start_command_signal_thread(std::move(listener));
    // One at a time: the listener takes pending signals lowest number first.
    const std::pair<int, std::size_t> steps[] = {{SIGINT, 2}, {SIGTERM, 4}, {SIGHUP, 5}};
    for (auto [signal, lines] : steps) {
      kill(getpid(), signal);
      wait_for_lines(log, lines);
    }
    if (process_interrupted()) _exit(97);
    kill(getpid(), SIGQUIT);
    linger();
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(test::read_file(log),
            "interrupt 2\ncleanup\ninterrupt 15\ncleanup\nhangup\ncleanup\ngroup 3\nchild 3\n");
}

TEST(CommandSignals, AnUnhandledHangupEndsTheProcess) {
  test::TempDir dir;
  auto log = dir / "log";
  int status = test::child_wait_status([&] {
    CommandSignalListener listener = forwarding_listener(log);
    listener.hangup_hooks = HangupHooks{[](int) { return false; }, [log] { note(log, "cleanup"); }};
    start_command_signal_thread(std::move(listener));
    kill(getpid(), SIGHUP);
    linger();
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGHUP);
  EXPECT_EQ(test::read_file(log), "cleanup\ngroup 1\nchild 1\n");
}

TEST(ServeSignals, ATerminatingSignalDrainsStopsAndExitsCleanly) {
  test::TempDir dir;
  auto log = dir / "log";
  auto port = dir / ".runtime-port";
  int status = test::child_wait_status([&] {
    test::write_file(port, "rewritten by another server");
    auto guard = std::make_shared<RuntimeFileGuard>();
    guard->release = [log] { note(log, "release"); };
    guard->paths = {port.string()};
    ServeSignalListener listener;
    listener.channel = channel_for({SIGINT, SIGTERM, SIGQUIT});
    listener.grace_period = milliseconds(250);
    listener.drain_connections = [log](milliseconds grace) {
      note(log, "drain " + std::to_string(grace.count()));
    };
    listener.stop = remove_runtime_files_on_signal(guard);
    std::thread(serve_signal_thread, std::move(listener)).detach();
    kill(getpid(), SIGTERM);
    linger();
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(test::read_file(log), "drain 250\nrelease\n");
  EXPECT_FALSE(std::filesystem::exists(port));
}

TEST(ServeSignals, AHangupWithNothingToClearEndsTheServer) {
  int status = test::child_wait_status([] {
    ServeSignalListener listener;
    listener.channel = channel_for({SIGHUP});
    std::thread(serve_hangup_thread, std::move(listener)).detach();
    kill(getpid(), SIGHUP);
    linger();
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGHUP);
}

TEST(ServeSignals, TheStopCallbackDoesNothingOnceTheGuardIsGone) {
  test::TempDir dir;
  auto port = dir / ".runtime-port";
  test::write_file(port, "1234");
  auto guard = std::make_shared<RuntimeFileGuard>();
  guard->paths = {port.string()};
  auto stop = remove_runtime_files_on_signal(guard);
  guard.reset();
  stop();
  EXPECT_TRUE(std::filesystem::exists(port));
}

}  // namespace
}  // namespace quillbox::cli
