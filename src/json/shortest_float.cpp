#include "json/shortest_float.hpp"

#include <cstddef>

#include "json/go_number.hpp"

namespace quillbox::json {
namespace {

// digits with the decimal point at point (value = 0.DIGITS * 10^point), zeros filled in.
void append_positional(std::string& out, const ShortestDigits& d) {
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

}  // namespace

std::string format_shortest_float64(double value) {
  ShortestDigits d = shortest_digits(value);
  std::string out = d.negative ? "-" : "";
  const int n = static_cast<int>(d.digits.size());
  if (d.point > -5 && d.point <= 16) {
    append_positional(out, d);
    if (d.point >= n) out += ".0";
    return out;
  }
  out.push_back(d.digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(d.digits, 1);
  }
  out.push_back('e');
  out += std::to_string(d.point - 1);
  return out;
}

std::string format_plain_float64(double value) {
  ShortestDigits d = shortest_digits(value);
  std::string out = d.negative ? "-" : "";
  append_positional(out, d);
  return out;
}

}  // namespace quillbox::json
