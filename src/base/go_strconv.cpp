#include "base/go_strconv.hpp"

#include <limits>

#include "base/go_quote.hpp"

namespace quillbox {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool go_underscores_ok(std::string_view s) {
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' anything else
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

Result<std::uint64_t, GoIntError> parse_go_uint(std::string_view s) {
  if (s.empty()) return unexpected(GoIntError::kSyntax);
  const std::string_view whole = s;
  unsigned base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2, s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8, s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16, s.remove_prefix(2);
    } else {
      base = 8, s.remove_prefix(1);
    }
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t cutoff = kMax / base + 1;
  std::uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    unsigned digit;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      digit = static_cast<unsigned>(lower(c) - 'a' + 10);
    } else {
      return unexpected(GoIntError::kSyntax);
    }
    if (digit >= base) return unexpected(GoIntError::kSyntax);
    if (n >= cutoff) return unexpected(GoIntError::kRange);
    n *= base;
    std::uint64_t next = n + digit;
    if (next < n) return unexpected(GoIntError::kRange);
    n = next;
  }
  if (underscores && !go_underscores_ok(whole)) return unexpected(GoIntError::kSyntax);
  return n;
}

Result<bool, std::string> parse_go_bool(std::string_view word) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (word == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (word == f) return false;
  }
  return unexpected("strconv.ParseBool: parsing " + quote_go_string(word) + ": invalid syntax");
}

Result<std::int64_t, GoIntError> parse_go_int(std::string_view text) {
  if (text.empty()) return unexpected(GoIntError::kSyntax);
  bool negative = false;
  if (text[0] == '+') {
    text.remove_prefix(1);
  } else if (text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  std::uint64_t magnitude = TRY(parse_go_uint(text));
  constexpr std::uint64_t kCutoff = std::uint64_t{1} << 63;
  if (!negative && magnitude >= kCutoff) return unexpected(GoIntError::kRange);
  if (negative && magnitude > kCutoff) return unexpected(GoIntError::kRange);
  // Two's complement makes the negation of 2^63 the smallest value.
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

Result<std::int64_t, GoIntError> parse_go_atoi(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return unexpected(GoIntError::kSyntax);
  constexpr std::uint64_t kCutoff = std::numeric_limits<std::uint64_t>::max() / 10 + 1;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return unexpected(GoIntError::kSyntax);
    if (n >= kCutoff) return unexpected(GoIntError::kRange);
    std::uint64_t next = n * 10 + static_cast<unsigned>(c - '0');
    if (next < n * 10) return unexpected(GoIntError::kRange);
    n = next;
  }
  constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
  if (negative ? n > kSignBit : n >= kSignBit) return unexpected(GoIntError::kRange);
  return negative ? static_cast<std::int64_t>(0 - n) : static_cast<std::int64_t>(n);
}

std::string_view go_int_error_text(GoIntError error) {
  return error == GoIntError::kSyntax ? "invalid syntax" : "value out of range";
}

}  // namespace quillbox
