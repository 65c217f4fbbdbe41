// Durations as Go's time package reads and prints them (time.ParseDuration, Duration.String).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quillbox {

// A signed count of nanoseconds wide enough for seconds times 10^9 of any 64-bit count.
__extension__ typedef __int128 GoDurationNanos;

// Go's time.ParseDuration: a signed sequence of decimal numbers with optional fractions, each
// with a unit of "ns", "us", "µs", "μs", "ms", "s", "m" or "h"; the bare "0" is zero. Fails with
// Go's texts: "time: invalid duration {}", "time: missing unit in duration {}" and
// "time: unknown unit {} in duration {}", quoted by go_time_quote.
Result<std::int64_t, std::string> parse_go_duration(std::string_view text);

// The same grammar without error texts, and without the bare "0" (a unit is always needed).
std::optional<std::int64_t> parse_go_duration_nanos(std::string_view text);

// Go's Duration.String: "1h2m3.5s", "1.5µs", "0s"; whole minutes as "{}m0s".
std::string format_go_duration(GoDurationNanos nanos);

// Go's time package quoting: double quotes, a backslash before " and \, and every byte outside
// 0x20..0x7F written as \xhh (byte by byte, so a two-byte character gives two escapes).
std::string go_time_quote(std::string_view text);

// ".5" for 500 over 1000; "" for 0. The divisor is 1, 1000, 1000000 or 1000000000.
std::string format_duration_fraction(std::uint64_t numerator, std::uint64_t divisor);

}  // namespace quillbox
