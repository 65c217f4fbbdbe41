#include "json/go_number.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/go_strconv.hpp"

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

namespace {

// Decimal digits of a value, without trailing zeros: value = 0.DIGITS * 10^point. Zero has no
// digits and point 0 (strconv's decimalSlice).
struct Decimal {
  std::string digits;
  int point = 0;
};

Decimal shortest_decimal(double magnitude) {
  ShortestDigits d = shortest_digits(magnitude);
  if (d.digits == "0") return {};
  return {std::move(d.digits), d.point};
}

// The exact binary value rounded to `significant` digits, ties to even.
Decimal rounded_decimal(double magnitude, int significant) {
  std::string buf(static_cast<std::size_t>(significant) + 16, '\0');
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), magnitude,
                                 std::chars_format::scientific, significant - 1);
  std::string_view s(buf.data(), static_cast<std::size_t>(end - buf.data()));
  std::size_t e = s.find('e');
  Decimal out;
  for (char c : s.substr(0, e)) {
    if (c != '.') out.digits.push_back(c);
  }
  int exponent = 0;
  std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exponent);
  while (!out.digits.empty() && out.digits.back() == '0') out.digits.pop_back();
  out.point = out.digits.empty() ? 0 : exponent + 1;
  return out;
}

// strconv's %e layout: d.ddddde±dd.
void append_exponent_form(std::string& out, const Decimal& d, int precision, char e) {
  const int n = static_cast<int>(d.digits.size());
  out.push_back(n == 0 ? '0' : d.digits[0]);
  if (precision > 0) {
    out.push_back('.');
    int i = 1;
    for (; i < n && i <= precision; ++i) out.push_back(d.digits[static_cast<std::size_t>(i)]);
    const int zeros = precision - i + 1;
    out.append(static_cast<std::size_t>(zeros), '0');
  }
  out.push_back(e);
  int exponent = n == 0 ? 0 : d.point - 1;
  out.push_back(exponent < 0 ? '-' : '+');
  if (exponent < 0) exponent = -exponent;
  if (exponent < 10) out.push_back('0');
  out += std::to_string(exponent);
}

// strconv's %f layout: ddd.ddd with exactly `precision` digits after the point.
void append_positional_form(std::string& out, const Decimal& d, int precision) {
  const int n = static_cast<int>(d.digits.size());
  if (d.point > 0) {
    int m = d.point < n ? d.point : n;
    out.append(d.digits, 0, static_cast<std::size_t>(m));
    out.append(static_cast<std::size_t>(d.point - m), '0');
  } else {
    out.push_back('0');
  }
  if (precision > 0) {
    out.push_back('.');
    for (int i = 1; i <= precision; ++i) {
      int j = d.point + i - 1;
      out.push_back(j >= 0 && j < n ? d.digits[static_cast<std::size_t>(j)] : '0');
    }
  }
}

void append_binary_form(std::string& out, std::uint64_t mantissa, int exponent) {
  out += std::to_string(mantissa);
  out.push_back('p');
  exponent -= 52;
  if (exponent >= 0) out.push_back('+');
  out += std::to_string(exponent);
}

void append_hex_form(std::string& out, std::uint64_t mant, int exp, int precision, char format) {
  if (mant == 0) exp = 0;
  // The leading 1, if any, goes to bit 60.
  mant <<= 60 - 52;
  while (mant != 0 && (mant & (std::uint64_t{1} << 60)) == 0) {
    mant <<= 1;
    --exp;
  }
  if (precision >= 0 && precision < 15) {
    unsigned shift = static_cast<unsigned>(precision) * 4;
    std::uint64_t extra = (mant << shift) & ((std::uint64_t{1} << 60) - 1);
    mant >>= 60 - shift;
    if ((extra | (mant & 1)) > (std::uint64_t{1} << 59)) ++mant;
    mant <<= 60 - shift;
    if ((mant & (std::uint64_t{1} << 61)) != 0) {
      mant >>= 1;
      ++exp;
    }
  }
  const char* hex = format == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  out.push_back('0');
  out.push_back(format);
  out.push_back(static_cast<char>('0' + ((mant >> 60) & 1)));
  mant <<= 4;
  if (precision < 0 && mant != 0) {
    out.push_back('.');
    while (mant != 0) {
      out.push_back(hex[(mant >> 60) & 15]);
      mant <<= 4;
    }
  } else if (precision > 0) {
    out.push_back('.');
    for (int i = 0; i < precision; ++i) {
      out.push_back(hex[(mant >> 60) & 15]);
      mant <<= 4;
    }
  }
  out.push_back(format == 'X' ? 'P' : 'p');
  out.push_back(exp < 0 ? '-' : '+');
  if (exp < 0) exp = -exp;
  if (exp < 10) out.push_back('0');
  out += std::to_string(exp);
}

}  // namespace

std::string format_go_float(double value, char format, int precision) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  std::string out = negative ? "-" : "";
  const double magnitude = std::fabs(value);

  if (format == 'b' || format == 'x' || format == 'X') {
    int exp = static_cast<int>(bits >> 52 & 0x7FF);
    std::uint64_t mant = bits & ((std::uint64_t{1} << 52) - 1);
    if (exp == 0) {
      ++exp;  // subnormal
    } else {
      mant |= std::uint64_t{1} << 52;
    }
    exp -= 1023;
    if (format == 'b') {
      append_binary_form(out, mant, exp);
    } else {
      append_hex_form(out, mant, exp, precision, format);
    }
    return out;
  }
  const bool shortest = precision < 0;
  switch (format) {
    case 'e':
    case 'E': {
      Decimal d =
          shortest ? shortest_decimal(magnitude) : rounded_decimal(magnitude, precision + 1);
      if (shortest) precision = d.digits.empty() ? 0 : static_cast<int>(d.digits.size()) - 1;
      append_exponent_form(out, d, precision, format);
      return out;
    }
    case 'f': {
      if (!shortest) {
        // Rounding to a number of places after the point is what %f of the C library does.
        std::string buf(static_cast<std::size_t>(precision) + 330, '\0');
        auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), magnitude,
                                       std::chars_format::fixed, precision);
        out.append(buf.data(), static_cast<std::size_t>(end - buf.data()));
        return out;
      }
      Decimal d = shortest_decimal(magnitude);
      int n = static_cast<int>(d.digits.size());
      append_positional_form(out, d, n - d.point > 0 ? n - d.point : 0);
      return out;
    }
    case 'g':
    case 'G': {
      int p = precision;
      if (!shortest && p == 0) p = 1;
      Decimal d = shortest ? shortest_decimal(magnitude) : rounded_decimal(magnitude, p);
      const int n = static_cast<int>(d.digits.size());
      if (shortest) p = n;
      int eprec = p;
      if (eprec > n && n >= d.point) eprec = n;
      if (shortest) eprec = 6;
      int exp = d.point - 1;
      if (exp < -4 || exp >= eprec) {
        if (p > n) p = n;
        append_exponent_form(out, d, p - 1, format == 'g' ? 'e' : 'E');
        return out;
      }
      if (p > d.point) p = n;
      append_positional_form(out, d, p - d.point > 0 ? p - d.point : 0);
      return out;
    }
    default:
      return std::string("%") + format;
  }
}

namespace {

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) {
  return is_decimal_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

}  // namespace

Result<double, GoParseFloatError> parse_go_float(std::string_view s) {
  using Err = GoParseFloatError;
  std::size_t i = 0;
  std::string normal;  // the literal rewritten for from_chars: no sign, prefix or "_"
  const bool negative = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) ++i;
  bool hex = false;
  if (i + 2 < s.size() && s[i] == '0' && lower_ascii(s[i + 1]) == 'x') {
    hex = true;
    i += 2;
  }
  bool underscores = false;
  bool saw_dot = false;
  bool saw_digits = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (saw_dot) break;
      saw_dot = true;
      normal.push_back('.');
    } else if (hex ? is_hex_digit(c) : is_decimal_digit(c)) {
      saw_digits = true;
      normal.push_back(c);
    } else {
      break;
    }
  }
  if (!saw_digits) return unexpected(Err::kSyntax);
  long exponent = 0;
  if (i < s.size() && lower_ascii(s[i]) == (hex ? 'p' : 'e')) {
    ++i;
    if (i >= s.size()) return unexpected(Err::kSyntax);
    int sign = 1;
    if (s[i] == '+' || s[i] == '-') sign = s[i++] == '-' ? -1 : 1;
    if (i >= s.size() || !is_decimal_digit(s[i])) return unexpected(Err::kSyntax);
    for (; i < s.size() && (is_decimal_digit(s[i]) || s[i] == '_'); ++i) {
      if (s[i] == '_') {
        underscores = true;
        continue;
      }
      // Go stops counting past 10000: the value is out of range long before.
      if (exponent < 10000) exponent = exponent * 10 + (s[i] - '0');
    }
    exponent *= sign;
  } else if (hex) {
    return unexpected(Err::kSyntax);
  }
  if (i != s.size()) return unexpected(Err::kSyntax);
  if (underscores && !go_underscores_ok(s)) return unexpected(Err::kSyntax);
  normal.push_back(hex ? 'p' : 'e');
  normal += std::to_string(exponent);

  double value = 0;
  auto format = hex ? std::chars_format::hex : std::chars_format::scientific;
  auto [end, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), value, format);
  if (ec == std::errc::result_out_of_range) {
    // strtod tells overflow (HUGE_VAL) from underflow (zero or a subnormal).
    std::string c_text = (hex ? "0x" : "") + normal;
    value = std::strtod(c_text.c_str(), nullptr);
    if (std::isinf(value)) return unexpected(Err::kRange);
  } else if (ec != std::errc() || end != normal.data() + normal.size()) {
    return unexpected(Err::kSyntax);
  }
  return negative ? -value : value;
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
