#include "mcp/server/request_context.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quillbox::mcp {
namespace {

// A monotonic clock that stands still until the test moves it.
class ManualClock final : public MonotonicClock {
 public:
  std::chrono::nanoseconds now() const override { return now_; }
  void advance(std::chrono::nanoseconds by) { now_ += by; }

 private:
  std::chrono::nanoseconds now_ = std::chrono::seconds(1000);
};

TEST(RequestContext, ChildrenAreNeverDueLaterThanTheirParent) {
  ManualClock clock;
  RequestContext root = RequestContext::root();
  RequestContext thirty = derive_request_deadline(root, {30, 0}, clock);
  EXPECT_EQ(thirty.deadline, (MonotonicInstant{1030, 0}));
  EXPECT_EQ(thirty.cancel_flag, root.cancel_flag);

  RequestContext five = derive_request_deadline(root, {5, 0}, clock);
  EXPECT_EQ(derive_request_deadline(five, {30, 0}, clock).deadline, five.deadline);
  EXPECT_EQ(derive_request_deadline(thirty, {1, 999'999'999}, clock).deadline,
            (MonotonicInstant{1001, 999'999'999}));
  RequestContext carried = derive_request_deadline(root, {0, 600'000'000}, clock);
  clock.advance(std::chrono::milliseconds(700));
  EXPECT_EQ(derive_request_deadline(root, {0, 600'000'000}, clock).deadline,
            (MonotonicInstant{1001, 300'000'000}));
  // A timeout that overflows sets no limit of its own.
  EXPECT_EQ(
      derive_request_deadline(root, {std::numeric_limits<std::uint64_t>::max(), 0}, clock).deadline,
      std::nullopt);
  EXPECT_EQ(
      derive_request_deadline(five, {std::numeric_limits<std::uint64_t>::max(), 0}, clock).deadline,
      five.deadline);
  EXPECT_TRUE(carried.deadline.has_value());
}

TEST(RequestContext, ChecksReportCancelledBeforeTimedOut) {
  ManualClock clock;
  RequestContext root = RequestContext::root();
  EXPECT_TRUE(check_request_context(root, clock).has_value());
  EXPECT_EQ(context_error_text(root, clock), std::nullopt);

  RequestContext zero = derive_request_deadline(root, {0, 0}, clock);
  EXPECT_EQ(check_request_context(zero, clock).error(), "upstream request timed out");
  EXPECT_EQ(context_error_text(zero, clock), "context deadline exceeded");

  RequestContext later = derive_request_deadline(root, {2, 0}, clock);
  clock.advance(std::chrono::seconds(2) - std::chrono::nanoseconds(1));
  EXPECT_TRUE(check_request_context(later, clock).has_value());
  clock.advance(std::chrono::nanoseconds(1));
  EXPECT_EQ(check_request_context(later, clock).error(), "upstream request timed out");

  root.cancel();
  EXPECT_EQ(check_request_context(zero, clock).error(), "upstream request cancelled");
  EXPECT_EQ(context_error_text(later, clock), "context canceled");
}

}  // namespace
}  // namespace quillbox::mcp
