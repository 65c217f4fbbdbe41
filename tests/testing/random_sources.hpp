// Random sources for tests: a repeatable one for golden outputs, and one that fails.
#pragma once

#include <cstdint>

#include "crypto/random.hpp"

namespace quillbox::test {

// Bytes 0, 1, 2, ... (wrapping), continuing across calls: repeatable and never all zero.
class CountingRandom final : public crypto::RandomSource {
 public:
  explicit CountingRandom(std::uint8_t start = 0) : next_(start) {}
  Result<void, crypto::PrimitiveError> fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = next_++;
    return {};
  }

 private:
  std::uint8_t next_;
};

// Delivers `good_calls` fills, then fails every later one.
class FailingRandom final : public crypto::RandomSource {
 public:
  explicit FailingRandom(int good_calls = 0) : good_calls_(good_calls) {}
  Result<void, crypto::PrimitiveError> fill(std::span<std::uint8_t> out) override {
    if (good_calls_-- > 0) return crypto::system_random().fill(out);
    return unexpected(crypto::PrimitiveError::kRandomUnavailable);
  }

 private:
  int good_calls_;
};

}  // namespace quillbox::test
