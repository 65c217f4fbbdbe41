// A clock for tests: each reading is one second after the one before, from a fixed start, so
// a test can tell apart the times an operation took.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/clock.hpp"

namespace quillbox::test {

class SteppingClock final : public SessionClock {
 public:
  // 1714557600 is 2024-05-01T10:00:00Z.
  explicit SteppingClock(std::int64_t start = 1714557600) : next_(start) {}
  WallTime now() const override { return WallTime{next_.fetch_add(1), 0}; }

 private:
  mutable std::atomic<std::int64_t> next_;
};

}  // namespace quillbox::test
