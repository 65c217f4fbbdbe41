#include "platform/signal_listener.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/child_runner.hpp"
#include "testing/fixed_environment.hpp"
#include "testing/testing.hpp"

namespace quillbox::platform {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// A forked process that runs `body` with a pipe to report on, then waits for signals.
class Forked {
 public:
  explicit Forked(const std::function<void(int report)>& body) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      // Whatever the test runner left ignored, these tests start from the defaults.
      ::signal(SIGINT, SIG_DFL);
      ::signal(SIGHUP, SIG_DFL);
      body(fds[1]);
      for (;;) ::pause();
    }
    ::close(fds[1]);
    report_ = fds[0];
  }
  ~Forked() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      (void)wait();
    }
    ::close(report_);
  }

  pid_t pid() const { return pid_; }

  // The next byte the process reported, or -1 after 10 s.
  int next_report() {
    pollfd fd{report_, POLLIN, 0};
    if (::poll(&fd, 1, 10000) != 1) return -1;
    unsigned char byte = 0;
    return ::read(report_, &byte, 1) == 1 ? byte : -1;
  }

  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return status;
  }

  bool running() {
    int status = 0;
    return ::waitpid(pid_, &status, WNOHANG) == 0;
  }

 private:
  pid_t pid_ = -1;
  int report_ = -1;
  bool reaped_ = false;
};

void report(int fd, unsigned char byte) { (void)!::write(fd, &byte, 1); }

TEST(SignalListener, EndsTheProcessAsTheSignalWould) {
  struct Case {
    const char* name;
    int signal;
    bool signaled;
    int code;  // the signal, or the exit status
  };
  const Case cases[] = {
      {"SIGINT", SIGINT, true, SIGINT},
      {"SIGTERM", SIGTERM, true, SIGTERM},
      {"SIGHUP", SIGHUP, true, SIGHUP},
      {"SIGQUIT exits with 2", SIGQUIT, false, 2},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    std::filesystem::path scratch = tmp / "scratch";
    std::filesystem::create_directories(scratch / "inner");
    test::write_file(scratch / "inner" / "file", "x");
    Forked child([&](int fd) {
      SignalListenerOptions options;
      options.removable_path = scratch.string();
      report(fd, start_process_signal_listener(std::move(options)).has_value() ? 'R' : 'E');
    });
    ASSERT_EQ(child.next_report(), 'R') << c.name;
    ::kill(child.pid(), c.signal);
    int status = child.wait();
    if (c.signaled) {
      ASSERT_TRUE(WIFSIGNALED(status)) << c.name << ": " << status;
      EXPECT_EQ(WTERMSIG(status), c.code) << c.name;
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << c.name << ": " << status;
      EXPECT_EQ(WEXITSTATUS(status), c.code) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(scratch)) << c.name;
  }
}

TEST(SignalListener, ForwardsToTheChildAndWipesItsFiles) {
  for (bool with_timeout : {false, true}) {
    const char* name = with_timeout ? "own group" : "our group";
    TempDir tmp;
    TempDir files_dir;
    std::string path_file = (tmp / "path").string();
    std::string marker = (tmp / "marker").string();
    Forked child([&](int) {
      ASSERT_TRUE(start_process_signal_listener().has_value());
      test::FixedEnvironment env{{"PATH", "/usr/bin:/bin"}, {"TMPDIR", files_dir.path().string()}};
      RunnerOptions options;
      options.env = &env;
      ChildCommandSpec spec;
      spec.argv = {"sh", "-c",
                   // The shell reports its killed sleep on standard error, whose reader is
                   // gone by then: a SIGPIPE would end it before its trap.
                   "exec 2>/dev/null; trap 'echo forwarded > " + marker +
                       "; exit 0' TERM; echo \"$QUILLBOX_FILE_KEY\" > " + path_file + ".tmp; mv " +
                       path_file + ".tmp " + path_file + "; while :; do sleep 0.05; done"};
      spec.inherit = {"PATH"};
      spec.files.emplace("KEY", SecretBytes(as_bytes("private-key")));
      std::shared_ptr<OutputSink> sink;
      if (with_timeout) {
        spec.timeout = 60s;
      } else {
        struct Discard final : OutputSink {
          void write_chunk(int, ByteView) override {}
        };
        sink = std::make_shared<Discard>();
      }
      (void)exec_with_secrets(spec, sink, options);
    });
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(path_file) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    std::string file = test::read_file(path_file);
    ASSERT_FALSE(file.empty()) << name;
    file.pop_back();
    ASSERT_TRUE(std::filesystem::exists(file)) << name;

    ::kill(child.pid(), SIGTERM);
    int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << name << ": " << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM) << name;
    EXPECT_FALSE(std::filesystem::exists(file)) << name;
    EXPECT_TRUE(test::names_in(files_dir.path()).empty()) << name;
    while (test::read_file(marker).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(test::read_file(marker), "forwarded\n") << name;
  }
}

TEST(SignalListener, HandlersKeepTheProcess) {
  Forked child([](int fd) {
    SignalListenerOptions options;
    options.on_interrupt = [fd](int signal) { report(fd, static_cast<unsigned char>(signal)); };
    auto hangups = std::make_shared<std::atomic<int>>(0);
    options.on_hangup = [hangups](int) { return hangups->fetch_add(1) == 0; };
    options.companion = [fd] { report(fd, 'C'); };
    report(fd, start_process_signal_listener(std::move(options)).has_value() ? 'R' : 'E');
  });
  ASSERT_EQ(child.next_report(), 'R');
  ::kill(child.pid(), SIGINT);
  EXPECT_EQ(child.next_report(), SIGINT);
  EXPECT_EQ(child.next_report(), 'C');
  ::kill(child.pid(), SIGTERM);
  EXPECT_EQ(child.next_report(), SIGTERM);
  EXPECT_EQ(child.next_report(), 'C');
  ::kill(child.pid(), SIGHUP);  // handled
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(child.running());
  ::kill(child.pid(), SIGHUP);  // not handled: the companion, then the ending
  EXPECT_EQ(child.next_report(), 'C');
  int status = child.wait();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGHUP);
}

TEST(SignalListener, LeavesAnIgnoredHangupIgnored) {
  Forked child([](int fd) {
    ::signal(SIGHUP, SIG_IGN);  // as under nohup
    report(fd, start_process_signal_listener().has_value() ? 'R' : 'E');
  });
  ASSERT_EQ(child.next_report(), 'R');
  ::kill(child.pid(), SIGHUP);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(child.running());
  ::kill(child.pid(), SIGQUIT);
  int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
}  // namespace quillbox::platform
