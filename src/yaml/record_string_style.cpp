#include "yaml/record_string_style.hpp"

#include <charconv>
#include <cmath>

namespace quillbox::yaml {
namespace {

__extension__ typedef unsigned __int128 U128;

bool is_digit(char c, int base) {
  if (base == 2) return c == '0' || c == '1';
  if (base == 8) return c >= '0' && c <= '7';
  if (base == 16) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  return c >= '0' && c <= '9';
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Digits of the base whose value fits in `limit` (the 128-bit bounds).
bool fits(std::string_view digits, int base, U128 limit) {
  if (digits.empty()) return false;
  U128 value = 0;
  for (char c : digits) {
    if (!is_digit(c, base)) return false;
    auto d = static_cast<unsigned>(digit_value(c));
    if (value > (limit - d) / static_cast<unsigned>(base)) return false;
    value = value * static_cast<unsigned>(base) + d;
  }
  return true;
}

bool reads_as_integer(std::string_view text) {
  constexpr U128 kUnsignedMax = ~static_cast<U128>(0);
  constexpr U128 kNegativeMax = static_cast<U128>(1) << 127;
  bool negative = false;
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  } else if (text.starts_with('-')) {
    negative = true;
    text.remove_prefix(1);
  }
  U128 limit = negative ? kNegativeMax : kUnsignedMax;
  for (auto [prefix, base] : {std::pair{"0x", 16}, {"0o", 8}, {"0b", 2}}) {
    if (text.starts_with(prefix)) return fits(text.substr(2), base, limit);
  }
  return fits(text, 10, limit);
}

bool zero_led_digits(std::string_view text) {
  if (text.starts_with('+') || text.starts_with('-')) text.remove_prefix(1);
  if (text.size() < 2 || text[0] != '0') return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool reads_as_float(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('+') || text.starts_with('-')) return false;
  }
  for (std::string_view word :
       {".inf", ".Inf", ".INF", "-.inf", "-.Inf", "-.INF", ".nan", ".NaN", ".NAN"}) {
    if (text == word) return true;
  }
  std::string_view body = text.starts_with('-') ? text.substr(1) : text;
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < body.size() && is_digit(body[i], 10)) ++i, ++digits;
  bool fraction = i < body.size() && body[i] == '.';
  if (fraction) {
    ++i;
    while (i < body.size() && is_digit(body[i], 10)) ++i, ++digits;
  }
  if (digits == 0) return false;
  bool exponent = i < body.size() && (body[i] == 'e' || body[i] == 'E');
  if (exponent) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t start = i;
    while (i < body.size() && is_digit(body[i], 10)) ++i;
    if (i == start) return false;
  }
  if (i != body.size() || (!fraction && !exponent)) return false;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value that overflows reads back as infinity, which is no longer this text's number.
  return error == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

}  // namespace

RecordStringStyle record_string_style(std::string_view text) {
  if (text.find('\n') != std::string_view::npos) return RecordStringStyle::kLiteral;
  for (std::string_view word :
       {"", "~", "null", "Null", "NULL", "true", "True", "TRUE", "false", "False", "FALSE"}) {
    if (text == word) return RecordStringStyle::kSingleQuoted;
  }
  if (reads_as_integer(text) || zero_led_digits(text) || reads_as_float(text)) {
    return RecordStringStyle::kSingleQuoted;
  }
  return RecordStringStyle::kAny;
}

}  // namespace quillbox::yaml
