// A configured duration: whole seconds plus nanoseconds, never negative. The file holds Go
// duration texts ("15m", "1.5s"), which reading turns into signed nanoseconds first.
#pragma once

#include <compare>
#include <cstdint>

#include "base/go_duration.hpp"

namespace quillbox::core {

struct ConfigDuration {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;  // 0..999999999

  static constexpr ConfigDuration from_seconds(std::uint64_t seconds) { return {seconds, 0}; }
  // A negative count gives zero.
  static constexpr ConfigDuration from_nanos(std::int64_t nanos) {
    if (nanos <= 0) return {};
    return {static_cast<std::uint64_t>(nanos / 1000000000),
            static_cast<std::uint32_t>(nanos % 1000000000)};
  }

  constexpr bool is_zero() const { return seconds == 0 && nanos == 0; }
  // For format_go_duration.
  constexpr GoDurationNanos total_nanos() const {
    return static_cast<GoDurationNanos>(seconds) * 1000000000 + nanos;
  }

  friend constexpr auto operator<=>(const ConfigDuration&, const ConfigDuration&) = default;
};

}  // namespace quillbox::core
