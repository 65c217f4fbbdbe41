#include "platform/clipboard_clear.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "testing/testing.hpp"

namespace quillbox::platform {
namespace {

// Each look at the clock is one second later than the one before: a countdown of any length
// passes at once.
class SteppingClock final : public MonotonicClock {
 public:
  std::chrono::nanoseconds now() const override {
    std::lock_guard lock(mutex_);
    return std::chrono::seconds(ticks_++);
  }

 private:
  mutable std::mutex mutex_;
  mutable std::int64_t ticks_ = 0;
};

// Records every operation; reads answer from a script, else what was copied last.
class FakeClipboard final : public ReadableClipboard {
 public:
  int failing_copy = 0;  // this copy (counted from 1) fails with "copy failed"
  std::deque<Result<std::string, std::string>> reads;
  bool throw_on_read = false;

  Result<void, std::string> copy(ByteView text) override {
    std::lock_guard lock(mutex_);
    std::string copied(as_text(text));
    log_.push_back("copy:" + copied);
    if (++copies_ == failing_copy) return unexpected(std::string("copy failed"));
    content_ = copied;
    return {};
  }
  Result<SecretString, std::string> read() override {
    std::lock_guard lock(mutex_);
    log_.push_back("read");
    if (throw_on_read) throw std::runtime_error("read crashed");
    if (reads.empty()) return SecretString(std::string_view(content_));
    auto next = std::move(reads.front());
    reads.pop_front();
    if (!next) return unexpected(next.error());
    return SecretString(std::string_view(*next));
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  std::mutex mutex_;
  std::string content_;
  int copies_ = 0;
  std::vector<std::string> log_;
};

const std::string kCopied = "[copied to clipboard]\n";
const std::string kCleared = "\r[clipboard cleared]        \n";
std::string line(int seconds) {
  return "\r[clearing clipboard in " + std::to_string(seconds) + "s] ";
}

TEST(TimedClear, CountdownClearAndCheck) {
  using Reads = std::deque<Result<std::string, std::string>>;
  const std::string warn_tail = " — consider disabling clipboard-history retention.\n";
  struct Case {
    const char* name;
    std::string value;
    std::int64_t timeout;
    Reads reads;
    int failing_copy;
    std::string output;  // empty: the call fails with "copy failed"
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"three seconds",
       "pw",
       3,
       {},
       0,
       kCopied + line(3) + line(2) + line(1) + line(0) + kCleared,
       {"copy:pw", "read", "copy:", "read"}},
      {"no timeout keeps the value", "pw", 0, {}, 0, kCopied, {"copy:pw"}},
      {"negative timeout", "pw", -5, {}, 0, kCopied, {"copy:pw"}},
      {"copy fails", "pw", 3, {}, 1, "", {"copy:pw"}},
      {"history manager restored it",
       "pw",
       1,
       {"pw", "pw"},
       0,
       kCopied + line(1) + line(0) +
           "\rWarning: clipboard still contains the copied secret after "
           "clear; a clipboard-history manager may have restored it" +
           warn_tail,
       {"copy:pw", "read", "copy:", "read"}},
      {"unreadable clipboard is cleared all the same",
       "pw",
       1,
       {unexpected(std::string("exit status 1")), unexpected(std::string("exit status 1"))},
       0,
       kCopied + line(1) + line(0) + "\rWarning: exit status 1" + warn_tail,
       {"copy:pw", "read", "copy:", "read"}},
      {"someone else's copy is left alone",
       "pw",
       1,
       {"their text"},
       0,
       kCopied + line(1) + line(0) + "\r[clipboard changed since the copy; left as it is]\n",
       {"copy:pw", "read"}},
      {"empty value has no check",
       "",
       1,
       {},
       0,
       kCopied + line(1) + line(0) + kCleared,
       {"copy:", "read", "copy:"}},
      {"failed clear of an empty value",
       "",
       1,
       {},
       2,
       kCopied + line(1) + line(0) + "Warning: failed to clear clipboard: copy failed\n" + kCleared,
       {"copy:", "read", "copy:"}},
      {"failed clear",
       "pw",
       1,
       {"pw", "other"},
       2,
       kCopied + line(1) + line(0) + "Warning: failed to clear clipboard: copy failed\n" + kCleared,
       {"copy:pw", "read", "copy:", "read"}},
  };
  for (const Case& c : cases) {
    FakeClipboard clipboard;
    clipboard.reads = c.reads;
    clipboard.failing_copy = c.failing_copy;
    SteppingClock clock;
    auto waiter = new_clear_waiter(clock);
    std::ostringstream out;
    auto result =
        copy_with_timed_clear(clipboard, nullptr, as_bytes(c.value), c.timeout, *waiter, out);
    if (c.output.empty()) {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), "copy failed") << c.name;
    } else {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
    }
    EXPECT_EQ(out.str(), c.output) << c.name;
    EXPECT_EQ(clipboard.log(), c.log) << c.name;
  }
}

TEST(TimedClear, NoInterruptHandlerWithoutACountdown) {
  void (*before)(int) = nullptr;
  struct sigaction current {};
  ::sigaction(SIGINT, nullptr, &current);
  before = current.sa_handler;
  FakeClipboard clipboard;
  auto waiter = new_clear_waiter();
  std::ostringstream out;
  ASSERT_TRUE(copy_with_timed_clear(clipboard, nullptr, as_bytes("pw"), 0, *waiter, out));
  ::sigaction(SIGINT, nullptr, &current);
  EXPECT_EQ(current.sa_handler, before);
}

TEST(TimedClear, InterruptEndsTheCountdownNotTheProcess) {
  FakeClipboard clipboard;
  auto waiter = new_clear_waiter();
  std::ostringstream out;
  auto started = std::chrono::steady_clock::now();
  std::thread interrupter([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(::getpid(), SIGINT);
  });
  auto result = copy_with_timed_clear(clipboard, nullptr, as_bytes("pw"), 30, *waiter, out);
  interrupter.join();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(out.str(), kCopied + line(30) + kCleared);
  EXPECT_TRUE(waiter->interrupted());
}

TEST(TimedClear, NothingIsCopiedWithoutAnInterruptHandler) {
  // Every listener slot taken: the waiter cannot register.
  std::vector<std::shared_ptr<SignalChannel>> taken;
  while (taken.size() < static_cast<std::size_t>(kMaxSignalChannels)) {
    auto channel = SignalChannel::open({SIGUSR1});
    ASSERT_TRUE(channel.has_value());
    taken.push_back(*channel);
  }
  FakeClipboard clipboard;
  auto waiter = new_clear_waiter();
  std::ostringstream out;
  auto result = copy_with_timed_clear(clipboard, nullptr, as_bytes("pw"), 5, *waiter, out);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "cannot install an interrupt handler to clear the clipboard (too many signal "
            "listeners); nothing was copied, use --print to print the value instead");
  EXPECT_TRUE(clipboard.log().empty());
  EXPECT_EQ(out.str(), "");
}

TEST(TimedClear, ExceptionDuringTheCountdownClearsFirst) {
  std::terminate_handler before = std::get_terminate();
  auto clipboard = std::make_shared<FakeClipboard>();
  clipboard->throw_on_read = true;
  SteppingClock clock;
  auto waiter = new_clear_waiter(clock);
  std::ostringstream out;
  EXPECT_THROW((void)copy_with_timed_clear(*clipboard, clipboard, as_bytes("pw"), 1, *waiter, out),
               std::runtime_error);
  EXPECT_EQ(clipboard->log(), (std::vector<std::string>{"copy:pw", "read", "copy:"}));
  EXPECT_EQ(std::get_terminate(), before) << "the crash hook is gone with the last owner";
}

// A clipboard that writes what it is asked to a file, for a process about to crash.
class FileClipboard final : public ReadableClipboard {
 public:
  explicit FileClipboard(std::string path) : path_(std::move(path)) {}
  Result<void, std::string> copy(ByteView text) override {
    std::string log = test::read_file(path_) + "copy:" + std::string(as_text(text)) + "\n";
    test::write_file(path_, log);
    return {};
  }
  Result<SecretString, std::string> read() override { return SecretString(); }

 private:
  std::string path_;
};

TEST(TimedClear, CrashOfAnotherThreadClearsTheClipboard) {
  test::TempDir dir;
  std::string log = (dir / "log").string();
  int status = test::child_wait_status([&] {
    std::terminate_handler earlier = [] { ::_exit(42); };
    std::set_terminate(earlier);
    auto clipboard = std::make_shared<FileClipboard>(log);
    auto waiter = new_clear_waiter();
    std::ostringstream out;
    std::thread countdown([&] {
      (void)copy_with_timed_clear(*clipboard, clipboard, as_bytes("pw"), 30, *waiter, out);
    });
    // The countdown has registered its clipboard once the crash hook is in place.
    while (std::get_terminate() == earlier) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::terminate();
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42)
      << "the earlier handler runs after the clear; status " << status;
  EXPECT_EQ(test::read_file(log), "copy:pw\ncopy:\n");
}

// A Clipboard that counts clears.
class CountingClipboard final : public Clipboard {
 public:
  Result<void, ClipboardError> copy(ByteView text) override {
    if (text.empty()) ++clears;
    return {};
  }
  std::atomic<int> clears{0};
};

TEST(PendingClearSlot, NothingBeforeTheRouter) {
  test::in_child_process([] {
    auto cleared = std::make_shared<std::atomic<bool>>(false);
    EXPECT_FALSE(register_pending_clear_slot([] {}, cleared).has_value());
    EXPECT_FALSE(trigger_clipboard_clear());
  });
}

TEST(PendingClearSlot, LatestRegistrationIsFiredOnce) {
  test::in_child_process([] {
    auto clipboard = std::make_shared<CountingClipboard>();
    ASSERT_TRUE(create_signal_router_state(clipboard));
    int first_woken = 0;
    int second_woken = 0;
    auto first_cleared = std::make_shared<std::atomic<bool>>(false);
    auto second_cleared = std::make_shared<std::atomic<bool>>(false);
    auto first = register_pending_clear_slot([&] { ++first_woken; }, first_cleared);
    auto second = register_pending_clear_slot([&] { ++second_woken; }, second_cleared);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first_woken, 1) << "the replaced registration is told";
    EXPECT_FALSE(first_cleared->load());
    EXPECT_TRUE(trigger_clipboard_clear());
    EXPECT_EQ(clipboard->clears, 1);
    EXPECT_EQ(second_woken, 1);
    EXPECT_TRUE(second_cleared->load());
    EXPECT_FALSE(trigger_clipboard_clear()) << "the slot is empty after firing";

    // A registration whose own timer cleared already is not cleared again, but still woken.
    auto third_cleared = std::make_shared<std::atomic<bool>>(true);
    int third_woken = 0;
    auto third = register_pending_clear_slot([&] { ++third_woken; }, third_cleared);
    EXPECT_TRUE(trigger_clipboard_clear());
    EXPECT_EQ(clipboard->clears, 1);
    EXPECT_EQ(third_woken, 1);

    // A released guard disarms its registration without clearing.
    {
      auto fourth = register_pending_clear_slot([] {}, std::make_shared<std::atomic<bool>>(false));
    }
    EXPECT_FALSE(trigger_clipboard_clear());
    EXPECT_EQ(clipboard->clears, 1);
  });
}

TEST(PendingClearList, TakeAndRun) {
  auto clipboard = std::make_shared<CountingClipboard>();
  int woken = 0;
  auto fresh = std::make_shared<std::atomic<bool>>(false);
  auto done = std::make_shared<std::atomic<bool>>(true);
  auto gone = std::make_shared<std::atomic<bool>>(false);
  register_pending_clipboard_clear([&] { ++woken; }, fresh, clipboard);
  std::uint64_t dropped = register_pending_clipboard_clear([&] { ++woken; }, gone, clipboard);
  register_pending_clipboard_clear([&] { ++woken; }, done, clipboard);
  unregister_pending_clipboard_clear(dropped);
  auto taken = take_pending_clipboard_clears();
  EXPECT_EQ(taken.size(), 2u);
  EXPECT_EQ(run_pending_clipboard_clears(std::move(taken)), 1u);
  EXPECT_EQ(clipboard->clears, 1);
  EXPECT_EQ(woken, 2) << "an entry cleared already is still woken";
  EXPECT_TRUE(fresh->load());
  EXPECT_FALSE(gone->load());
  EXPECT_EQ(run_pending_clipboard_clears(take_pending_clipboard_clears()), 0u);
}

}  // namespace
}  // namespace quillbox::platform
