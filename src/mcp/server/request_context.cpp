#include "mcp/server/request_context.hpp"

#include <limits>

namespace quillbox::mcp {
namespace {

constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

std::optional<MonotonicInstant> add_timeout(MonotonicInstant now, RequestTimeout timeout) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::int64_t seconds;
  if (timeout.seconds > kMax ||
      __builtin_add_overflow(now.seconds, static_cast<std::int64_t>(timeout.seconds), &seconds)) {
    return std::nullopt;
  }
  std::uint32_t nanos = now.nanos + timeout.nanos;
  if (nanos >= kNanosPerSecond) {
    if (seconds == std::numeric_limits<std::int64_t>::max()) return std::nullopt;
    ++seconds;
    nanos -= kNanosPerSecond;
  }
  return MonotonicInstant{seconds, nanos};
}

bool past_deadline(const RequestContext& context, const MonotonicClock& clock) {
  return context.deadline && monotonic_now(clock) >= *context.deadline;
}

}  // namespace

CancelFlag new_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

RequestContext RequestContext::root() { return RequestContext{new_cancel_flag(), std::nullopt}; }

RequestContext RequestContext::with_flag(CancelFlag flag) {
  return RequestContext{std::move(flag), std::nullopt};
}

MonotonicInstant monotonic_now(const MonotonicClock& clock) {
  std::int64_t ns = clock.now().count();
  std::int64_t seconds = ns / kNanosPerSecond;
  std::int64_t nanos = ns % kNanosPerSecond;
  if (nanos < 0) {
    --seconds;
    nanos += kNanosPerSecond;
  }
  return MonotonicInstant{seconds, static_cast<std::uint32_t>(nanos)};
}

RequestContext derive_request_deadline(const RequestContext& parent, RequestTimeout timeout,
                                       const MonotonicClock& clock) {
  std::optional<MonotonicInstant> candidate = add_timeout(monotonic_now(clock), timeout);
  RequestContext child{parent.cancel_flag, parent.deadline};
  // The parent's deadline wins a tie and stands when the candidate overflowed.
  if (candidate && (!parent.deadline || *candidate < *parent.deadline)) child.deadline = candidate;
  return child;
}

Result<void, std::string> check_request_context(const RequestContext& context,
                                                const MonotonicClock& clock) {
  if (context.cancelled()) return unexpected(std::string(kUpstreamCancelled));
  if (past_deadline(context, clock)) return unexpected(std::string(kUpstreamTimedOut));
  return {};
}

std::optional<std::string_view> context_error_text(const RequestContext& context,
                                                   const MonotonicClock& clock) {
  if (context.cancelled()) return "context canceled";
  if (past_deadline(context, clock)) return "context deadline exceeded";
  return std::nullopt;
}

}  // namespace quillbox::mcp
