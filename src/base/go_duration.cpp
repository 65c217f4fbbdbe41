#include "base/go_duration.hpp"

#include <array>

namespace quillbox {
namespace {

__extension__ typedef unsigned __int128 U128;

constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // magnitudes up to 2^63 are in range

struct Unit {
  std::string_view text;
  std::uint64_t nanos;
};
constexpr std::array<Unit, 8> kUnits{{{"ns", 1},
                                      {"us", 1000},
                                      {"\u00b5s", 1000},
                                      {"\u03bcs", 1000},
                                      {"ms", 1000000},
                                      {"s", 1000000000},
                                      {"m", 60000000000},
                                      {"h", 3600000000000}}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

enum class Failure { kNone, kInvalid, kMissingUnit, kUnknownUnit };

struct Scan {
  Failure failure = Failure::kNone;
  std::string_view unknown_unit;
  std::uint64_t magnitude = 0;
  bool negative = false;
};

// One pass over the grammar. The first malformed component decides the failure; an overflow
// anywhere only counts when every component is well formed.
Scan scan_duration(std::string_view s) {
  Scan scan;
  auto fail = [&](Failure f) {
    scan.failure = f;
    return scan;
  };
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    scan.negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return fail(Failure::kInvalid);
  bool overflow = false;
  U128 total = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    if (!is_digit(s[i]) && s[i] != '.') return fail(Failure::kInvalid);
    U128 whole = 0;
    std::size_t int_start = i;
    for (; i < s.size() && is_digit(s[i]); ++i) {
      if (whole <= kLimit) whole = whole * 10 + static_cast<unsigned>(s[i] - '0');
    }
    bool has_int = i > int_start;
    if (has_int && i == s.size()) return fail(Failure::kMissingUnit);
    std::uint64_t fraction = 0;
    double scale = 1;
    bool has_fraction = false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      std::size_t frac_start = i;
      bool refused = false;
      for (; i < s.size() && is_digit(s[i]); ++i) {
        if (refused) continue;
        std::uint64_t next = fraction * 10 + static_cast<unsigned>(s[i] - '0');
        if (fraction > (kLimit - 1) / 10 || next > kLimit) {
          refused = true;
          continue;
        }
        fraction = next;
        scale *= 10;
      }
      has_fraction = i > frac_start;
      if (i == s.size()) return fail(Failure::kMissingUnit);
    }
    if (!has_int && !has_fraction) return fail(Failure::kInvalid);
    std::size_t unit_start = i;
    while (i < s.size() && !is_digit(s[i]) && s[i] != '.') ++i;
    std::string_view unit_text = s.substr(unit_start, i - unit_start);
    if (unit_text.empty()) return fail(Failure::kMissingUnit);
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      if (u.text == unit_text) unit = &u;
    }
    if (unit == nullptr) {
      scan.unknown_unit = unit_text;
      return fail(Failure::kUnknownUnit);
    }
    if (overflow) continue;
    U128 value = whole * unit->nanos;
    if (whole > kLimit || value > kLimit) {
      overflow = true;
      continue;
    }
    if (fraction != 0) {
      // fraction < scale, so the product stays below the unit and converts safely.
      value += static_cast<std::uint64_t>(static_cast<double>(fraction) *
                                          (static_cast<double>(unit->nanos) / scale));
      if (value > kLimit) {
        overflow = true;
        continue;
      }
    }
    total += value;
    if (total > kLimit) overflow = true;
  }
  if (overflow || (!scan.negative && total == kLimit)) return fail(Failure::kInvalid);
  scan.magnitude = static_cast<std::uint64_t>(total);
  return scan;
}

std::int64_t apply_sign(const Scan& scan) {
  if (!scan.negative) return static_cast<std::int64_t>(scan.magnitude);
  return static_cast<std::int64_t>(std::uint64_t{0} - scan.magnitude);
}

bool is_bare_zero(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  return s == "0";
}

void append_decimal(std::string& out, U128 value) {
  char digits[40];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  while (n > 0) out.push_back(digits[--n]);
}

}  // namespace

std::optional<std::int64_t> parse_go_duration_nanos(std::string_view text) {
  Scan scan = scan_duration(text);
  if (scan.failure != Failure::kNone) return std::nullopt;
  return apply_sign(scan);
}

Result<std::int64_t, std::string> parse_go_duration(std::string_view text) {
  if (is_bare_zero(text)) return std::int64_t{0};
  Scan scan = scan_duration(text);
  switch (scan.failure) {
    case Failure::kNone:
      return apply_sign(scan);
    case Failure::kInvalid:
      return unexpected("time: invalid duration " + go_time_quote(text));
    case Failure::kMissingUnit:
      return unexpected("time: missing unit in duration " + go_time_quote(text));
    case Failure::kUnknownUnit:
      return unexpected("time: unknown unit " + go_time_quote(scan.unknown_unit) + " in duration " +
                        go_time_quote(text));
  }
  return unexpected("time: invalid duration " + go_time_quote(text));
}

std::string format_duration_fraction(std::uint64_t numerator, std::uint64_t divisor) {
  if (numerator == 0) return {};
  std::string digits;
  for (std::uint64_t d = divisor; d > 1; d /= 10) {
    digits.insert(digits.begin(), static_cast<char>('0' + numerator % 10));
    numerator /= 10;
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return "." + digits;
}

std::string format_go_duration(GoDurationNanos nanos) {
  std::string out;
  if (nanos < 0) out.push_back('-');
  U128 u = nanos < 0 ? static_cast<U128>(0) - static_cast<U128>(nanos) : static_cast<U128>(nanos);
  if (u == 0) return "0s";
  if (u < 1000000000) {
    std::uint64_t v = static_cast<std::uint64_t>(u);
    std::uint64_t divisor = v < 1000 ? 1 : v < 1000000 ? 1000 : 1000000;
    const char* unit = v < 1000 ? "ns" : v < 1000000 ? "\u00b5s" : "ms";
    append_decimal(out, v / divisor);
    out += format_duration_fraction(v % divisor, divisor);
    out += unit;
    return out;
  }
  U128 seconds = u / 1000000000;
  std::string second_text;
  append_decimal(second_text, seconds % 60);
  second_text += format_duration_fraction(static_cast<std::uint64_t>(u % 1000000000), 1000000000);
  second_text += 's';
  if (seconds >= 3600) {
    append_decimal(out, seconds / 3600);
    out += 'h';
  }
  if (seconds >= 60) {
    append_decimal(out, seconds / 60 % 60);
    out += 'm';
  }
  return out + second_text;
}

std::string go_time_quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    auto b = static_cast<std::uint8_t>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (b < 0x20 || b > 0x7F) {
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace quillbox
