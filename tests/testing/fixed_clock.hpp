// A wall clock that stands still until a test moves it; safe to read from several threads.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/clock.hpp"

namespace quillbox::test {

class FixedClock final : public SessionClock {
 public:
  explicit FixedClock(std::int64_t seconds = 1735787045) : seconds_(seconds) {}
  WallTime now() const override { return WallTime{seconds_.load(), 0}; }
  void set(std::int64_t seconds) { seconds_.store(seconds); }
  void advance(std::int64_t seconds) { seconds_.fetch_add(seconds); }

 private:
  std::atomic<std::int64_t> seconds_;
};

}  // namespace quillbox::test
