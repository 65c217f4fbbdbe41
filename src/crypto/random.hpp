// The random source. Everything that needs randomness takes a RandomSource, so that a test can
// hand in one that fails or repeats.
#pragma once

#include <cstdint>
#include <span>

#include "base/result.hpp"
#include "crypto/primitive_error.hpp"

namespace quillbox::crypto {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual Result<void, PrimitiveError> fill(std::span<std::uint8_t> out) = 0;
};

// The kernel's random source (getrandom). Process-wide and thread-safe.
RandomSource& system_random();

}  // namespace quillbox::crypto
