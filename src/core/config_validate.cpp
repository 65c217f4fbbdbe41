#include "core/config_validate.hpp"

#include "base/go_quote.hpp"

namespace quillbox::core {
namespace {

// Longer amounts are refused outright, before any character is looked at.
constexpr std::size_t kMaxAmountBytes = 30;

}  // namespace

std::optional<std::string> check_decimal_amount(std::string_view label, std::string_view amount) {
  const std::string prefix =
      std::string(label) + ": " + quote_go_string(amount) + " is not a valid decimal amount";
  if (amount.size() > kMaxAmountBytes) return prefix;
  bool point = false;
  bool digit = false;
  for (std::size_t i = 0; i < amount.size(); ++i) {
    const char c = amount[i];
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '-') {
      if (i != 0) return prefix + " (minus sign must be leading)";
    } else if (c == '.') {
      if (point) return prefix + " (multiple decimal points)";
      point = true;
    } else {
      return prefix;
    }
  }
  if (!digit) return prefix + " (no digits)";
  return std::nullopt;
}

bool is_valid_glob_pattern(std::string_view pattern) {
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i++];
    if (c == '\\') {
      if (i == pattern.size()) return false;
      ++i;
    } else if (c == '[') {
      if (i < pattern.size() && (pattern[i] == '^' || pattern[i] == '!')) ++i;
      for (;;) {
        if (i >= pattern.size()) return false;
        const char inner = pattern[i++];
        if (inner == ']') break;
        if (inner == '\\') ++i;
      }
    }
  }
  return true;
}

}  // namespace quillbox::core
