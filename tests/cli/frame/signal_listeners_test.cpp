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

std::shared_ptr<platform::SignalChannel> channel_for(std::initializer_list<int> signals) {
  auto channel = platform::SignalChannel::open(signals);
  if (!channel) _exit(98);
  return *channel;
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
