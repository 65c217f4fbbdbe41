#include "platform/tui_clipboard.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

namespace quillbox::platform {
namespace {

using namespace std::chrono_literals;

// Counts copies and clears; clears fail while `failing` is set.
class ScriptedClipboard final : public Clipboard {
 public:
  std::atomic<bool> failing{false};
  std::atomic<bool> copy_fails{false};
  std::atomic<int> copies{0};
  std::atomic<int> clears{0};

  Result<void, ClipboardError> copy(ByteView text) override {
    if (!text.empty()) {
      if (copy_fails) return unexpected(ClipboardError{ClipboardError::Kind::kCommand, "no tool"});
      ++copies;
      return {};
    }
    ++clears;
    if (failing) return unexpected(ClipboardError{ClipboardError::Kind::kCommand, "exit status 1"});
    return {};
  }
};

struct Worker {
  std::shared_ptr<ScriptedClipboard> clipboard = std::make_shared<ScriptedClipboard>();
  std::ostringstream warnings;
  std::unique_ptr<UiClipboardHandle> handle;

  explicit Worker(std::chrono::nanoseconds retry = 20ms) {
    auto spawned = spawn_ui_clipboard_thread(clipboard, &warnings, retry);
    EXPECT_TRUE(spawned.has_value());
    if (spawned) handle = std::move(*spawned);
  }
};

// Waits up to five seconds for the condition.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

TEST(UiClipboard, WorkerClearsWhenTheLifetimeRunsOut) {
  Worker w;
  ASSERT_TRUE(ui_clipboard_copy(*w.handle, as_bytes("pw"), 30ms).has_value());
  ASSERT_TRUE(eventually([&] { return w.clipboard->clears == 1; }));
  auto result = ui_clipboard_take_result(*w.handle);
  ASSERT_TRUE(eventually([&] {
    if (!result) result = ui_clipboard_take_result(*w.handle);
    return result.has_value();
  }));
  EXPECT_TRUE(result->has_value());
  EXPECT_FALSE(ui_clipboard_take_result(*w.handle).has_value()) << "taking resets it";
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(w.clipboard->clears, 1) << "cleared once";
}

TEST(UiClipboard, ZeroLifetimeWaitsForAnExplicitClear) {
  Worker w;
  ASSERT_TRUE(ui_clipboard_copy(*w.handle, as_bytes("pw"), 0ns).has_value());
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(w.clipboard->clears, 0);
  EXPECT_FALSE(ui_clipboard_clear_scheduled(*w.handle)) << "no deadline";
  EXPECT_TRUE(ui_clipboard_clear_now(*w.handle).has_value());
  EXPECT_EQ(w.clipboard->clears, 1);
  EXPECT_TRUE(ui_clipboard_clear_now(*w.handle).has_value()) << "nothing pending";
  EXPECT_EQ(w.clipboard->clears, 1);
}

TEST(UiClipboard, ScheduledClearRunsAtOnce) {
  Worker w;
  ASSERT_TRUE(ui_clipboard_copy(*w.handle, as_bytes("pw"), 1h).has_value());
  EXPECT_TRUE(ui_clipboard_clear_scheduled(*w.handle));
  EXPECT_EQ(w.clipboard->clears, 1);
  auto result = ui_clipboard_take_result(*w.handle);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->has_value());
  EXPECT_FALSE(ui_clipboard_clear_scheduled(*w.handle));
}

TEST(UiClipboard, FailingClearIsRetried) {
  Worker w;
  w.clipboard->failing = true;
  ASSERT_TRUE(ui_clipboard_copy(*w.handle, as_bytes("pw"), 10ms).has_value());
  ASSERT_TRUE(eventually([&] { return w.clipboard->clears >= 3; }));
  auto result = ui_clipboard_take_result(*w.handle);
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error(), "exit status 1");
  auto now = ui_clipboard_clear_now(*w.handle);
  ASSERT_FALSE(now.has_value());
  EXPECT_EQ(now.error(), "exit status 1");
  w.clipboard->failing = false;
  int before = w.clipboard->clears;
  ASSERT_TRUE(eventually([&] {
    auto r = ui_clipboard_take_result(*w.handle);
    return r && r->has_value();
  }));
  std::this_thread::sleep_for(50ms);
  EXPECT_LE(w.clipboard->clears, before + 2) << "no retries once it succeeded";
}

TEST(UiClipboard, FailedCopyChangesNothing) {
  Worker w;
  w.clipboard->copy_fails = true;
  auto copied = ui_clipboard_copy(*w.handle, as_bytes("pw"), 10ms);
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error(), "no tool");
  EXPECT_TRUE(ui_clipboard_clear_now(*w.handle).has_value());
  EXPECT_EQ(w.clipboard->clears, 0);
}

TEST(UiClipboard, ShutdownClearsAndRefusesLaterCopies) {
  Worker w;
  ASSERT_TRUE(ui_clipboard_copy(*w.handle, as_bytes("pw"), 1h).has_value());
  ui_clipboard_shutdown(*w.handle);
  EXPECT_EQ(w.clipboard->clears, 1);
  auto refused = ui_clipboard_copy(*w.handle, as_bytes("pw"), 1h);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "clipboard ownership unavailable");
  ui_clipboard_stop(*w.handle);
  EXPECT_EQ(w.clipboard->clears, 1);
  EXPECT_EQ(w.warnings.str(), "");
  EXPECT_EQ(ui_clipboard_copy(*w.handle, as_bytes("pw"), 1h).error(),
            "clipboard ownership unavailable");
}

TEST(UiClipboard, ShutdownWhileClearsFailWarnsTwiceAndEnds) {
  Worker w(1h);  // a retry would never come in time: the worker must not wait for one
  w.clipboard->failing = true;
  ASSERT_TRUE(ui_clipboard_copy(*w.handle, as_bytes("pw"), 0ns).has_value());
  ui_clipboard_shutdown(*w.handle);
  ui_clipboard_stop(*w.handle);
  EXPECT_EQ(w.clipboard->clears, 2);
  EXPECT_EQ(w.warnings.str(),
            "warning: clipboard clear failed: exit status 1\n"
            "warning: clipboard clear failed: exit status 1\n");
}

TEST(UiClipboard, StopWithNothingPending) {
  Worker w;
  ui_clipboard_stop(*w.handle);
  ui_clipboard_stop(*w.handle);
  EXPECT_EQ(w.clipboard->clears, 0);
}

}  // namespace
}  // namespace quillbox::platform
