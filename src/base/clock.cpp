#include "base/clock.hpp"

#include <time.h>

namespace quillbox {
namespace {

class SystemClock final : public SessionClock {
 public:
  WallTime now() const override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return WallTime{ts.tv_sec, static_cast<std::uint32_t>(ts.tv_nsec)};
  }
};

class SteadyClock final : public MonotonicClock {
 public:
  std::chrono::nanoseconds now() const override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  }
};

}  // namespace

const SessionClock& system_clock() {
  static const SystemClock clock;
  return clock;
}

const MonotonicClock& monotonic_clock() {
  static const SteadyClock clock;
  return clock;
}

}  // namespace quillbox
