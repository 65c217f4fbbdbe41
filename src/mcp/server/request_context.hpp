// What bounds one unit of work started for an agent: a cancel flag its owner may raise at any
// time, and an optional deadline on the monotonic clock. A child context shares its parent's
// flag and is never due later than its parent.
//
//   RequestContext call = RequestContext::root();
//   RequestContext upstream = derive_request_deadline(call, {.seconds = 30});
//   TRY(check_request_context(upstream));  // "upstream request timed out"
#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/result.hpp"

namespace quillbox::mcp {

// An instant of the monotonic clock.
struct MonotonicInstant {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;  // below 1'000'000'000

  friend auto operator<=>(const MonotonicInstant&, const MonotonicInstant&) = default;
};

// A time limit.
struct RequestTimeout {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;  // below 1'000'000'000
};

// Raised once by its owner, never lowered; shared by a context and all its children.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
CancelFlag new_cancel_flag();

struct RequestContext {
  CancelFlag cancel_flag;
  std::optional<MonotonicInstant> deadline;

  // A new, lowered flag and no deadline.
  static RequestContext root();
  // The given flag (a session's) and no deadline.
  static RequestContext with_flag(CancelFlag flag);

  void cancel() const { cancel_flag->store(true, std::memory_order_release); }
  bool cancelled() const { return cancel_flag->load(std::memory_order_acquire); }
};

// The current instant of a monotonic clock.
MonotonicInstant monotonic_now(const MonotonicClock& clock = monotonic_clock());

// A child sharing the parent's flag, due at the earlier of the parent's deadline and now plus
// the timeout; a sum that overflows sets no limit of its own.
RequestContext derive_request_deadline(const RequestContext& parent, RequestTimeout timeout,
                                       const MonotonicClock& clock = monotonic_clock());

inline constexpr std::string_view kUpstreamCancelled = "upstream request cancelled";
inline constexpr std::string_view kUpstreamTimedOut = "upstream request timed out";

// Fails with "upstream request cancelled" when the flag is raised (before any deadline test),
// "upstream request timed out" at or after the deadline.
Result<void, std::string> check_request_context(const RequestContext& context,
                                                const MonotonicClock& clock = monotonic_clock());

// Go's context error texts in the same order: "context canceled", "context deadline exceeded",
// or nothing.
std::optional<std::string_view> context_error_text(const RequestContext& context,
                                                   const MonotonicClock& clock = monotonic_clock());

}  // namespace quillbox::mcp
