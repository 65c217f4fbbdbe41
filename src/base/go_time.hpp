// The system's one time record and its RFC 3339 text, as the earlier Go tool read and wrote it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quillbox {

// A wall-clock reading in a UTC offset; a parsed time is not converted to UTC. The default value
// is Go's zero time, written "0001-01-01T00:00:00Z".
struct GoTime {
  std::int32_t year = 1;
  std::uint32_t nanosecond = 0;  // 0..999999999
  std::int32_t offset = 0;       // seconds east of UTC
  std::uint8_t month = 1;        // 1..12
  std::uint8_t day = 1;          // 1..days in month
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;

  friend bool operator==(const GoTime&, const GoTime&) = default;
};

// Strict RFC 3339: "YYYY-MM-DDTHH:MM:SS[.frac]Z|±hh:mm". Any failure gives
// "parsing time {} as RFC3339" with the input in the debug-quoted form.
Result<GoTime, std::string> parse_rfc3339_time(std::string_view text);

// Go's RFC3339Nano layout: the fraction's trailing zeros trimmed, "Z" for offset 0.
std::string format_rfc3339_nano(const GoTime& time);

// The current wall-clock time in UTC with nanoseconds.
GoTime now_utc_timestamp();

// What Go's time.Parse(time.RFC3339, text) accepts (a one-digit hour, a fraction after "." or
// ",", an offset up to 24:60), as written: not converted to UTC; the fraction's first nine digits
// give the nanoseconds. On refusal Go's exact time.ParseError text.
Result<GoTime, std::string> parse_go_time_rfc3339(std::string_view text);

// Days in a Gregorian month; 31 for a month number outside 2..11.
int go_days_in_month(int month, std::int64_t year);

// Conversions to and from seconds since the Unix epoch (UTC), for clocks and comparisons.
GoTime go_time_from_unix(std::int64_t seconds, std::uint32_t nanosecond);
std::int64_t unix_seconds(const GoTime& time);

}  // namespace quillbox
