#include "json/go_number.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace quillbox::json {

std::optional<double> parse_finite_double(std::string_view text) {
  std::string_view body = text;
  bool negative = !body.empty() && body[0] == '-';
  if (negative) body.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Out of range either way; strtod tells overflow (HUGE_VAL) from underflow (near zero).
    std::string copy(body);
    double rough = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(rough)) return std::nullopt;
    value = 0;
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

ShortestDigits shortest_digits(double value) {
  ShortestDigits out;
  out.negative = std::signbit(value);
  double magnitude = std::fabs(value);
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(end - buf));
  // "d[.ddd]e±XX"
  std::size_t e = s.find('e');
  for (char c : s.substr(0, e)) {
    if (c != '.') out.digits.push_back(c);
  }
  int exponent = 0;
  std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exponent);
  while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
  out.point = exponent + 1;
  return out;
}

void append_positional_digits(std::string& out, const ShortestDigits& d) {
  const int n = static_cast<int>(d.digits.size());
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out += d.digits;
  } else if (d.point >= n) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.point - n), '0');
  } else {
    out.append(d.digits, 0, static_cast<std::size_t>(d.point));
    out.push_back('.');
    out.append(d.digits, static_cast<std::size_t>(d.point));
  }
}

std::string format_go_float64(double value) {
  ShortestDigits d = shortest_digits(value);
  std::string out = d.negative ? "-" : "";
  double magnitude = std::fabs(value);
  bool exponential = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  const int n = static_cast<int>(d.digits.size());
  if (!exponential) {
    append_positional_digits(out, d);
    return out;
  }
  out.push_back(d.digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(d.digits, 1);
  }
  int exponent = d.point - 1;
  if (exponent < 0) {
    out += "e-" + std::to_string(-exponent);
  } else {
    out += exponent < 10 ? "e+0" : "e+";
    out += std::to_string(exponent);
  }
  return out;
}

std::optional<std::int64_t> parse_int64_text(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits[0] == '-') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> parse_uint64_text(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_64_bit_integer_text(std::string_view text) {
  if (!text.empty() && text[0] == '-') return parse_int64_text(text).has_value();
  return parse_uint64_text(text).has_value();
}

}  // namespace quillbox::json
