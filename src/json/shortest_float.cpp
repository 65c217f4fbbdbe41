#include "json/shortest_float.hpp"

#include <cmath>
#include <cstddef>
#include <optional>

#include "json/go_number.hpp"

namespace quillbox::json {
namespace {

// The digits exist only for finite values.
std::optional<std::string> non_finite_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return std::nullopt;
}

}  // namespace

std::string format_shortest_float64(double value) {
  if (auto text = non_finite_text(value)) return *text;
  ShortestDigits d = shortest_digits(value);
  std::string out = d.negative ? "-" : "";
  const int n = static_cast<int>(d.digits.size());
  if (d.point > -5 && d.point <= 16) {
    append_positional_digits(out, d);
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
  if (auto text = non_finite_text(value)) return *text;
  ShortestDigits d = shortest_digits(value);
  std::string out = d.negative ? "-" : "";
  append_positional_digits(out, d);
  return out;
}

}  // namespace quillbox::json
