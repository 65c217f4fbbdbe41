// The store's times and two small helpers its records share. Times are RFC 3339 text in UTC with
// the fraction's trailing zeros trimmed (none when the nanoseconds are zero), read from a clock
// the caller passes in so that tests can fix it.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/files.hpp"
#include "base/result.hpp"
#include "store/store_error.hpp"

namespace quillbox::store {

// The clock's time; subject names the file or directory the time is taken for and appears only
// in the error ("failed to read {subject}: ..." for a year outside 0 to 9999).
Result<std::string, StoreError> store_now_rfc3339(std::string_view subject,
                                                  const SessionClock& clock = system_clock());

// A file's time (such as its modification time), possibly before 1970.
Result<std::string, StoreError> format_system_time_rfc3339(std::string_view subject, WallTime time);

// The text of a UTC time, or the formatter's message when its year is outside 0 to 9999.
Result<std::string, std::string> format_utc_rfc3339(WallTime time);

// "0001-01-01T00:00:00Z", Go's zero time: an unset time.
std::string format_go_zero_time();

// The SHA-256 digest as 64 lower-case hexadecimal digits.
std::string hash_sha256_hex(ByteView bytes);

// An I/O error as the earlier Go tool printed it: fixed texts for the common error numbers
// ("no such file or directory"), otherwise the error's standard text in lower case, its
// " (os error N)" suffix included.
std::string go_io_error_text(const IoError& error);

}  // namespace quillbox::store
