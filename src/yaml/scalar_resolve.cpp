#include "yaml/scalar_resolve.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/go_time.hpp"

namespace quillbox::yaml {

namespace {

constexpr std::uint64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

ResolvedScalar make(ResolvedScalar::Kind kind) {
  ResolvedScalar r;
  r.kind = kind;
  return r;
}

ResolvedScalar make_bool(bool value) {
  ResolvedScalar r = make(ResolvedScalar::Kind::Bool);
  r.boolean = value;
  return r;
}

ResolvedScalar make_int(std::int64_t value) {
  ResolvedScalar r = make(ResolvedScalar::Kind::Int);
  r.int_value = value;
  return r;
}

ResolvedScalar make_float(double value) {
  ResolvedScalar r = make(ResolvedScalar::Kind::Float);
  r.float_value = value;
  return r;
}

// A magnitude with its sign: negative values down to the int64 minimum, unsigned values above
// the signed range only without a sign.
std::optional<ResolvedScalar> signed_value(char sign, std::optional<std::uint64_t> magnitude) {
  if (!magnitude) return std::nullopt;
  if (sign == '-') {
    if (*magnitude > kInt64Max + 1) return std::nullopt;
    return make_int(static_cast<std::int64_t>(0 - *magnitude));
  }
  if (*magnitude <= kInt64Max) return make_int(static_cast<std::int64_t>(*magnitude));
  if (sign == '+') return std::nullopt;
  ResolvedScalar r = make(ResolvedScalar::Kind::Uint);
  r.uint_value = *magnitude;
  return r;
}

std::optional<ResolvedScalar> fixed_text(std::string_view text) {
  using Kind = ResolvedScalar::Kind;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (std::string_view t : {"~", "null", "Null", "NULL"}) {
    if (text == t) return make(Kind::Null);
  }
  for (std::string_view t : {"true", "True", "TRUE"}) {
    if (text == t) return make_bool(true);
  }
  for (std::string_view t : {"false", "False", "FALSE"}) {
    if (text == t) return make_bool(false);
  }
  for (std::string_view t : {".nan", ".NaN", ".NAN"}) {
    if (text == t) return make_float(std::numeric_limits<double>::quiet_NaN());
  }
  for (std::string_view t : {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"}) {
    if (text == t) return make_float(kInf);
  }
  for (std::string_view t : {"-.inf", "-.Inf", "-.INF"}) {
    if (text == t) return make_float(-kInf);
  }
  return std::nullopt;
}

// An optional sign, then a base prefix ("0b", "0o", "0x", or a leading "0" for octal) and
// digits, as Go's ParseInt and ParseUint read with base 0.
std::optional<ResolvedScalar> parse_auto_base_int(std::string_view text) {
  char sign = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    sign = text[0];
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) {
    base = 2, text.remove_prefix(2);
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'o' || text[1] == 'O')) {
    base = 8, text.remove_prefix(2);
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16, text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8, text.remove_prefix(1);
  }
  return signed_value(sign, parse_radix_u64(text, base));
}

// Optional sign, then "." and digits, or digits with an optional "." and digits; then an
// optional exponent.
bool has_float_form(std::string_view t) {
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t from = i;
    while (i < t.size() && is_digit(t[i])) ++i;
    return i - from;
  };
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  } else {
    if (digits() == 0) return false;
    if (i < t.size() && t[i] == '.') {
      ++i;
      digits();
    }
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == t.size();
}

// from_chars reports both overflow and underflow as out of range; Go's ParseFloat refuses only
// the overflow and gives zero for the underflow. The decimal magnitude tells them apart.
bool magnitude_is_large(std::string_view t) {
  std::size_t i = 0;
  long long position = 0;  // decimal exponent of the first significant digit, plus one
  bool seen_significant = false, after_point = false;
  for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
    if (t[i] == '.') {
      after_point = true;
    } else if (is_digit(t[i])) {
      if (!seen_significant && t[i] != '0') seen_significant = true;
      if (!after_point && seen_significant) ++position;
      if (after_point && !seen_significant) --position;
    }
  }
  long long exponent = 0;
  if (i < t.size()) {
    ++i;
    bool negative = i < t.size() && t[i] == '-';
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    for (; i < t.size(); ++i) exponent = std::min(exponent * 10 + (t[i] - '0'), 1'000'000'000LL);
    if (negative) exponent = -exponent;
  }
  return position + exponent > 0;
}

}  // namespace

std::string_view ResolvedScalar::tag() const {
  switch (kind) {
    case Kind::Null:
      return "!!null";
    case Kind::Bool:
      return "!!bool";
    case Kind::Int:
    case Kind::Uint:
      return "!!int";
    case Kind::Float:
      return "!!float";
    case Kind::Timestamp:
      return "!!timestamp";
    case Kind::String:
      break;
  }
  return "!!str";
}

std::string strip_underscores(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '_') out.push_back(c);
  }
  return out;
}

std::optional<std::uint64_t> parse_radix_u64(std::string_view digits, int base) {
  if (digits.empty() || base < 2 || base > 36) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    int d = is_digit(c)              ? c - '0'
            : (c >= 'a' && c <= 'z') ? c - 'a' + 10
            : (c >= 'A' && c <= 'Z') ? c - 'A' + 10
                                     : 99;
    if (d >= base) return std::nullopt;
    auto b = static_cast<std::uint64_t>(base);
    if (value > (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(d)) / b) {
      return std::nullopt;
    }
    value = value * b + static_cast<std::uint64_t>(d);
  }
  return value;
}

std::optional<ResolvedScalar> parse_prefixed_int(std::string_view text, int base) {
  char sign = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    sign = text[0];
    text.remove_prefix(1);
  }
  return signed_value(sign, parse_radix_u64(text, base));
}

std::optional<double> parse_yaml_float(std::string_view text) {
  bool underscore = false;
  for (char c : text) {
    if (!is_digit(c) && c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E' && c != '_') {
      return std::nullopt;
    }
    underscore = underscore || c == '_';
  }
  if (underscore) {
    std::size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    for (; i < text.size(); ++i) {
      if (text[i] != '_') continue;
      bool after_digit = i > 0 && is_digit(text[i - 1]);
      bool before_digit = i + 1 < text.size() && is_digit(text[i + 1]);
      if (!after_digit || !before_digit) return std::nullopt;
    }
  }
  std::string plain = strip_underscores(text);
  std::string_view body = plain;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body.empty() || body[0] == '+' || body[0] == '-') return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (end != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    if (magnitude_is_large(body)) return std::nullopt;
    value = 0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  if (std::isinf(value)) return std::nullopt;
  return negative ? -value : value;
}

namespace {

bool read_two_digits(std::string_view t, std::size_t& i, int& out) {
  if (i + 2 > t.size() || !is_digit(t[i]) || !is_digit(t[i + 1])) return false;
  out = (t[i] - '0') * 10 + (t[i + 1] - '0');
  i += 2;
  return true;
}

bool read_one_or_two_digits(std::string_view t, std::size_t& i, int& out) {
  if (i >= t.size() || !is_digit(t[i])) return false;
  out = t[i++] - '0';
  if (i < t.size() && is_digit(t[i])) out = out * 10 + (t[i++] - '0');
  return true;
}

}  // namespace

bool is_yaml_timestamp(std::string_view t) {
  if (t.size() < 5) return false;
  for (std::size_t k = 0; k < 4; ++k) {
    if (!is_digit(t[k])) return false;
  }
  if (t[4] != '-') return false;
  int year = (t[0] - '0') * 1000 + (t[1] - '0') * 100 + (t[2] - '0') * 10 + (t[3] - '0');
  std::size_t i = 5;
  int month = 0, day = 0;
  if (!read_one_or_two_digits(t, i, month) || month < 1 || month > 12) return false;
  if (i >= t.size() || t[i++] != '-') return false;
  if (!read_one_or_two_digits(t, i, day) || day < 1 || day > go_days_in_month(month, year)) {
    return false;
  }
  if (i == t.size()) return true;
  char separator = t[i++];
  if (separator != 'T' && separator != 't' && separator != ' ') return false;
  int hour = 0, minute = 0, second = 0;
  if (!read_one_or_two_digits(t, i, hour) || hour > 23) return false;
  if (i >= t.size() || t[i++] != ':') return false;
  if (!read_one_or_two_digits(t, i, minute) || minute > 59) return false;
  if (i >= t.size() || t[i++] != ':') return false;
  if (!read_one_or_two_digits(t, i, second) || second > 59) return false;
  if (i < t.size() && (t[i] == '.' || t[i] == ',')) {
    std::size_t from = ++i;
    while (i < t.size() && is_digit(t[i]) && i - from < 9) ++i;
    if (i == from) return false;
  }
  if (separator == ' ') return i == t.size();
  if (i == t.size()) return false;
  if (t[i] == 'Z') return i + 1 == t.size();
  if (t[i] != '+' && t[i] != '-') return false;
  ++i;
  int zone_hour = 0, zone_minute = 0;
  if (!read_two_digits(t, i, zone_hour) || zone_hour > 24) return false;
  if (i >= t.size() || t[i++] != ':') return false;
  if (!read_two_digits(t, i, zone_minute) || zone_minute > 59) return false;
  return i == t.size();
}

ResolvedScalar resolve_go_yaml_scalar(std::string_view text) {
  using Kind = ResolvedScalar::Kind;
  if (text.empty()) return make(Kind::Null);
  char c = text[0];
  enum class Hint { Sign, Digit, Dot, Map } hint;
  if (c == '+' || c == '-') {
    hint = Hint::Sign;
  } else if (is_digit(c)) {
    hint = Hint::Digit;
  } else if (c == '.') {
    hint = Hint::Dot;
  } else if (std::string_view("yYnNtTfFoO~").find(c) != std::string_view::npos) {
    hint = Hint::Map;
  } else {
    return make(Kind::String);
  }
  if (std::optional<ResolvedScalar> fixed = fixed_text(text)) return *fixed;
  if (hint == Hint::Map) return make(Kind::String);
  if (hint == Hint::Dot) {
    std::optional<double> value = parse_yaml_float(text);
    return value ? make_float(*value) : make(Kind::String);
  }
  if (is_yaml_timestamp(text)) return make(Kind::Timestamp);
  std::string plain = strip_underscores(text);
  if (std::optional<ResolvedScalar> number = parse_auto_base_int(plain)) return *number;
  if (has_float_form(plain)) {
    if (std::optional<double> value = parse_yaml_float(plain)) return make_float(*value);
  }
  std::string_view p = plain;
  if (p.size() >= 2 && p[0] == '0' && (p[1] == 'b' || p[1] == 'o')) {
    if (auto number = parse_prefixed_int(p.substr(2), p[1] == 'b' ? 2 : 8)) return *number;
  } else if (p.size() >= 3 && p[0] == '-' && p[1] == '0' && (p[2] == 'b' || p[2] == 'o')) {
    std::string negated = "-" + std::string(p.substr(3));
    auto number = parse_prefixed_int(negated, p[2] == 'b' ? 2 : 8);
    if (number && number->kind == Kind::Int) return *number;
  }
  return make(Kind::String);
}

}  // namespace quillbox::yaml
