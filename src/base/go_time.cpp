#include "base/go_time.hpp"

#include <time.h>

#include "base/go_duration.hpp"
#include "base/go_quote.hpp"

namespace quillbox {
namespace {

bool digit_at(std::string_view s, std::size_t i) {
  return i < s.size() && s[i] >= '0' && s[i] <= '9';
}
int digit(std::string_view s, std::size_t i) { return s[i] - '0'; }
int two_digits(std::string_view s, std::size_t i) { return digit(s, i) * 10 + digit(s, i + 1); }

void append_padded(std::string& out, std::int64_t value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  auto yoe = static_cast<unsigned>(y - era * 400);
  unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  auto doe = static_cast<unsigned>(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

constexpr std::string_view kRfc3339Layout = "2006-01-02T15:04:05Z07:00";

// Go's time.ParseError texts.
std::string cannot_parse(std::string_view input, std::string_view rest, std::string_view element) {
  return "parsing time " + go_time_quote(input) + " as " + go_time_quote(kRfc3339Layout) +
         ": cannot parse " + go_time_quote(rest) + " as " + go_time_quote(element);
}
std::string with_message(std::string_view input, std::string_view message) {
  return "parsing time " + go_time_quote(input) + std::string(message);
}
std::string out_of_range(std::string_view input, std::string_view element) {
  return with_message(input, ": " + std::string(element) + " out of range");
}

// Go's getnum: one or two digits, exactly two when fixed.
bool get_number(std::string_view& s, bool fixed, int& value) {
  if (!digit_at(s, 0)) return false;
  if (!digit_at(s, 1)) {
    if (fixed) return false;
    value = digit(s, 0);
    s.remove_prefix(1);
    return true;
  }
  value = two_digits(s, 0);
  s.remove_prefix(2);
  return true;
}

bool skip_literal(std::string_view& s, char c) {
  if (s.empty() || s[0] != c) return false;
  s.remove_prefix(1);
  return true;
}

}  // namespace

int go_days_in_month(int month, std::int64_t year) {
  switch (month) {
    case 2:
      return (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    default:
      return 31;
  }
}

Result<GoTime, std::string> parse_rfc3339_time(std::string_view s) {
  auto fail = [&] { return unexpected("parsing time " + quote_debug_string(s) + " as RFC3339"); };
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') {
    return fail();
  }
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
    if (!digit_at(s, i)) return fail();
  }
  GoTime t;
  t.year = two_digits(s, 0) * 100 + two_digits(s, 2);
  int month = two_digits(s, 5), day = two_digits(s, 8);
  int hour = two_digits(s, 11), minute = two_digits(s, 14), second = two_digits(s, 17);
  std::size_t i = 19;
  if (s[i] == '.' || s[i] == ',') {
    ++i;
    std::size_t start = i;
    std::uint32_t nanos = 0;
    for (; digit_at(s, i); ++i) {
      if (i - start < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(digit(s, i));
    }
    if (i == start) return fail();
    for (std::size_t n = i - start; n < 9; ++n) nanos *= 10;
    t.nanosecond = nanos;
  }
  std::string_view zone = s.substr(i);
  if (zone == "Z") {
    t.offset = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digit_at(zone, 1) &&
             digit_at(zone, 2) && zone[3] == ':' && digit_at(zone, 4) && digit_at(zone, 5)) {
    int offset = (two_digits(zone, 1) * 60 + two_digits(zone, 4)) * 60;
    t.offset = zone[0] == '-' ? -offset : offset;
  } else {
    return fail();
  }
  if (month < 1 || month > 12 || day < 1 || day > go_days_in_month(month, t.year) || hour > 23 ||
      minute > 59 || second > 59) {
    return fail();
  }
  t.month = static_cast<std::uint8_t>(month);
  t.day = static_cast<std::uint8_t>(day);
  t.hour = static_cast<std::uint8_t>(hour);
  t.minute = static_cast<std::uint8_t>(minute);
  t.second = static_cast<std::uint8_t>(second);
  return t;
}

std::string format_rfc3339_nano(const GoTime& t) {
  std::string out;
  out.reserve(35);
  if (t.year < 0) out.push_back('-');
  append_padded(out, t.year < 0 ? -static_cast<std::int64_t>(t.year) : t.year, 4);
  out.push_back('-');
  append_padded(out, t.month, 2);
  out.push_back('-');
  append_padded(out, t.day, 2);
  out.push_back('T');
  append_padded(out, t.hour, 2);
  out.push_back(':');
  append_padded(out, t.minute, 2);
  out.push_back(':');
  append_padded(out, t.second, 2);
  if (t.nanosecond != 0) {
    std::string fraction;
    append_padded(fraction, t.nanosecond, 9);
    while (fraction.back() == '0') fraction.pop_back();
    out.push_back('.');
    out += fraction;
  }
  if (t.offset == 0) {
    out.push_back('Z');
  } else {
    std::int64_t magnitude = t.offset < 0 ? -static_cast<std::int64_t>(t.offset) : t.offset;
    out.push_back(t.offset < 0 ? '-' : '+');
    append_padded(out, magnitude / 3600, 2);
    out.push_back(':');
    append_padded(out, magnitude % 3600 / 60, 2);
  }
  return out;
}

GoTime go_time_from_unix(std::int64_t seconds, std::uint32_t nanosecond) {
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  std::int64_t year;
  unsigned month, day;
  civil_from_days(days, year, month, day);
  GoTime t;
  t.year = static_cast<std::int32_t>(year);
  t.month = static_cast<std::uint8_t>(month);
  t.day = static_cast<std::uint8_t>(day);
  t.hour = static_cast<std::uint8_t>(rest / 3600);
  t.minute = static_cast<std::uint8_t>(rest % 3600 / 60);
  t.second = static_cast<std::uint8_t>(rest % 60);
  t.nanosecond = nanosecond;
  return t;
}

std::int64_t unix_seconds(const GoTime& t) {
  std::int64_t days = days_from_civil(t.year, t.month, t.day);
  return days * 86400 + t.hour * 3600 + t.minute * 60 + t.second - t.offset;
}

GoTime now_utc_timestamp() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // A clock before 1970 gives a negative tv_sec with tv_nsec still in 0..999999999.
  return go_time_from_unix(ts.tv_sec, static_cast<std::uint32_t>(ts.tv_nsec));
}

Result<GoTime, std::string> parse_go_time_rfc3339(std::string_view input) {
  std::string_view s = input;
  // "2006": four characters, the first a digit, all of them digits for atoi.
  if (s.size() < 4 || !digit_at(s, 0) || !digit_at(s, 1) || !digit_at(s, 2) || !digit_at(s, 3)) {
    return unexpected(cannot_parse(input, s, "2006"));
  }
  std::int64_t year = two_digits(s, 0) * 100 + two_digits(s, 2);
  s.remove_prefix(4);

  struct Field {
    char separator;
    std::string_view element;
    bool fixed;
    int limit;  // values at or above it are out of range
    std::string_view range_name;
  };
  static constexpr Field kFields[] = {{'-', "01", true, 13, "month"},
                                      {'-', "02", true, 100, ""},
                                      {'T', "15", false, 24, "hour"},
                                      {':', "04", true, 60, "minute"},
                                      {':', "05", true, 60, "second"}};
  int values[5] = {};
  for (int f = 0; f < 5; ++f) {
    const Field& field = kFields[f];
    if (!skip_literal(s, field.separator)) {
      return unexpected(cannot_parse(input, s, std::string_view(&field.separator, 1)));
    }
    std::string_view hold = s;
    if (!get_number(s, field.fixed, values[f]))
      return unexpected(cannot_parse(input, hold, field.element));
    bool bad_month = f == 0 && values[f] == 0;
    if (values[f] >= field.limit || bad_month)
      return unexpected(out_of_range(input, field.range_name));
  }
  // A fraction that the layout does not name is accepted after the seconds; digits past the
  // ninth are dropped.
  std::uint32_t nanos = 0;
  if (s.size() >= 2 && (s[0] == '.' || s[0] == ',') && digit_at(s, 1)) {
    std::size_t n = 1;
    for (; digit_at(s, n); ++n) {
      if (n <= 9) nanos = nanos * 10 + static_cast<std::uint32_t>(digit(s, n));
    }
    for (std::size_t scale = n - 1; scale < 9; ++scale) nanos *= 10;
    s.remove_prefix(n);
  }
  // "Z07:00"
  std::string_view hold = s;
  std::int32_t offset = 0;
  if (!s.empty() && s[0] == 'Z') {
    s.remove_prefix(1);
  } else {
    if (s.size() < 6 || s[3] != ':') return unexpected(cannot_parse(input, hold, "Z07:00"));
    std::string_view hours = s.substr(1, 2), minutes = s.substr(4, 2);
    char sign = s[0];
    s.remove_prefix(6);
    int hr = 0, mm = 0;
    bool ok = get_number(hours, true, hr) && get_number(minutes, true, mm);
    if (mm > 60) return unexpected(out_of_range(input, "time zone offset minute"));
    if (hr > 24) return unexpected(out_of_range(input, "time zone offset hour"));
    if (!ok || (sign != '+' && sign != '-')) return unexpected(cannot_parse(input, hold, "Z07:00"));
    offset = (hr * 60 + mm) * 60 * (sign == '-' ? -1 : 1);
  }
  if (!s.empty()) return unexpected(with_message(input, ": extra text: " + go_time_quote(s)));
  if (values[1] < 1 || values[1] > go_days_in_month(values[0], year)) {
    return unexpected(with_message(input, ": day out of range"));
  }
  GoTime t;
  t.year = static_cast<std::int32_t>(year);
  t.month = static_cast<std::uint8_t>(values[0]);
  t.day = static_cast<std::uint8_t>(values[1]);
  t.hour = static_cast<std::uint8_t>(values[2]);
  t.minute = static_cast<std::uint8_t>(values[3]);
  t.second = static_cast<std::uint8_t>(values[4]);
  t.nanosecond = nanos;
  t.offset = offset;
  return t;
}

}  // namespace quillbox
