// A monotonic clock that stands still until a test moves it; safe to read from several threads.
#pragma once

#include <atomic>
#include <chrono>

#include "base/clock.hpp"

namespace quillbox::test {

class ManualMonotonicClock final : public MonotonicClock {
 public:
  std::chrono::nanoseconds now() const override { return std::chrono::nanoseconds(now_.load()); }
  void advance(std::chrono::nanoseconds by) { now_.fetch_add(by.count()); }

 private:
  std::atomic<std::int64_t> now_{std::chrono::nanoseconds(std::chrono::hours(1)).count()};
};

}  // namespace quillbox::test
