#include "platform/signal_router.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clipboard_clear.hpp"
#include "platform/prompt_lock.hpp"
#include "testing/testing.hpp"

namespace quillbox::platform {
namespace {

// Records clears and shutdown calls in the order they happen.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> events;
  void add(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return events;
  }
  // Waits up to five seconds for `count` events.
  std::vector<std::string> await(std::size_t count) {
    for (int i = 0; i < 1000 && get().size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return get();
  }
};

Journal& journal() {
  static Journal j;
  return j;
}

class JournalClipboard final : public Clipboard {
 public:
  Result<void, ClipboardError> copy(ByteView text) override {
    journal().add(text.empty() ? "clear" : "copy");
    return {};
  }
};

void start_router() {
  auto started = start_mcp_signal_router(std::make_shared<JournalClipboard>());
  ASSERT_TRUE(started.has_value()) << started.error();
}

void install_recording_handler() {
  ASSERT_TRUE(install_process_shutdown_handler(
      [](int signal) { journal().add("shutdown " + std::to_string(signal)); }));
}

int router_threads() {
  int count = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  while (dirent* task = ::readdir(tasks)) {
    std::string comm = test::read_file(std::string("/proc/self/task/") + task->d_name + "/comm");
    if (comm == "quillbox-mcp-si\n") ++count;  // names are cut to 15 bytes
  }
  ::closedir(tasks);
  return count;
}

TEST(SignalRouter, InstalledOnce) {
  test::in_child_process([] {
    start_router();
    auto again = start_mcp_signal_router(new_unavailable_clipboard());
    EXPECT_TRUE(again.has_value());
    // The thread names itself once it runs.
    for (int i = 0; i < 200 && router_threads() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(router_threads(), 1);
    ASSERT_NE(signal_router_state(), nullptr);
    EXPECT_EQ(signal_router_state()->next_clear_id.load(), 1u);
  });
}

TEST(SignalRouter, InterruptGoesToTheShutdownHandler) {
  test::in_child_process([] {
    start_router();
    install_recording_handler();
    ::kill(::getpid(), SIGINT);
    EXPECT_EQ(journal().await(1), (std::vector<std::string>{"shutdown 2"}));
  });
}

TEST(SignalRouter, WithoutAHandlerTheSignalEndsTheProcess) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    int status = test::child_wait_status([&] {
      start_router();
      ::kill(::getpid(), signal);
      std::this_thread::sleep_for(std::chrono::seconds(5));
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
        << "signal " << signal << ": status " << status;
  }
}

TEST(SignalRouter, PendingClearComesFirst) {
  struct Case {
    const char* name;
    int signal;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"hang-up only clears", SIGHUP, {"clear", "woken"}},
      {"terminate clears, then shuts down", SIGTERM, {"clear", "woken", "shutdown 15"}},
      {"interrupt clears, then shuts down", SIGINT, {"clear", "woken", "shutdown 2"}},
  };
  for (const Case& c : cases) {
    test::in_child_process([&] {
      start_router();
      install_recording_handler();
      auto slot = register_pending_clear_slot([] { journal().add("woken"); },
                                              std::make_shared<std::atomic<bool>>(false));
      ASSERT_TRUE(slot.has_value());
      ::kill(::getpid(), c.signal);
      EXPECT_EQ(journal().await(c.events.size()), c.events) << c.name;
      std::lock_guard lock(signal_router_state()->lock);
      EXPECT_FALSE(signal_router_state()->pending_clear.has_value()) << c.name;
    });
  }
}

TEST(SignalRouter, ActivePromptActsOnTheSignalWhenReleased) {
  test::in_child_process([] {
    start_router();
    install_recording_handler();
    auto slot = register_pending_clear_slot([] { journal().add("woken"); },
                                            std::make_shared<std::atomic<bool>>(false));
    {
      auto guard = lock_terminal_prompt(PromptKind::kApproval);
      ASSERT_TRUE(guard.has_value());
      ::kill(::getpid(), SIGTERM);
      EXPECT_EQ(journal().await(2), (std::vector<std::string>{"clear", "woken"}));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(journal().get().size(), 2u) << "no shutdown while the prompt holds the terminal";
      std::lock_guard lock(signal_router_state()->lock);
      EXPECT_EQ(signal_router_state()->pending_signal, static_cast<std::uint64_t>(SIGTERM));
    }
    EXPECT_EQ(journal().get(), (std::vector<std::string>{"clear", "woken", "shutdown 15"}));
  });
}

TEST(SignalRouter, HangUpDuringAPromptDoesNotCancelIt) {
  test::in_child_process([] {
    start_router();
    auto slot = register_pending_clear_slot([] { journal().add("woken"); },
                                            std::make_shared<std::atomic<bool>>(false));
    auto guard = lock_terminal_prompt(PromptKind::kSecureInput);
    ASSERT_TRUE(guard.has_value());
    ::kill(::getpid(), SIGHUP);
    EXPECT_EQ(journal().await(2), (std::vector<std::string>{"clear", "woken"}));
    std::lock_guard lock(signal_router_state()->lock);
    EXPECT_EQ(signal_router_state()->pending_signal, 0u);
  });
}

}  // namespace
}  // namespace quillbox::platform
