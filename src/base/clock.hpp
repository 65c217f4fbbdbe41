// The wall clock as a replaceable service: the session cache, the value gate and the MCP server
// share one SessionClock, so a test can put a fixed or moving clock in its place.
#pragma once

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

}  // namespace quillbox
