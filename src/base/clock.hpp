// The wall clock as a replaceable service: the session cache, the value gate and the MCP server
// share one SessionClock, so a test can put a fixed or moving clock in its place.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>

namespace quillbox {

// Seconds and nanoseconds since the Unix epoch.
struct WallTime {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;  // 0..999999999

  friend auto operator<=>(const WallTime&, const WallTime&) = default;
};

class SessionClock {
 public:
  virtual ~SessionClock() = default;
  virtual WallTime now() const = 0;
};

// The system's real-time clock.
const SessionClock& system_clock();

// The monotonic clock as a replaceable service: countdowns and deadlines read it, so a test can
// let a countdown of several seconds pass at once.
class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  // Time since an arbitrary fixed instant; never goes back.
  virtual std::chrono::nanoseconds now() const = 0;
};

// CLOCK_MONOTONIC.
const MonotonicClock& monotonic_clock();

}  // namespace quillbox
