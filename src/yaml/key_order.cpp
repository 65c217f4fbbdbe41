#include "yaml/key_order.hpp"

#include <utf8proc.h>

#include <cstdint>
#include <vector>

#include "base/utf8.hpp"

namespace quillbox::yaml {
namespace {

// Go's []rune conversion: every byte that does not start a valid sequence becomes U+FFFD.
std::vector<char32_t> to_runes(std::string_view text) {
  std::vector<char32_t> runes;
  runes.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = decode_utf8(text, pos);
    runes.push_back(c == kInvalidUtf8 ? U'\uFFFD' : c);
  }
  return runes;
}

utf8proc_category_t category(char32_t c) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(c));
}

// Reads the digit run from i on as Go does: a signed 64-bit accumulator that wraps on overflow.
std::int64_t read_number(const std::vector<char32_t>& runes, std::size_t& i, std::int64_t start) {
  auto acc = static_cast<std::uint64_t>(start);
  for (; i < runes.size() && is_go_digit(runes[i]); ++i) {
    acc = acc * 10 + static_cast<std::uint64_t>(static_cast<std::int64_t>(runes[i]) - '0');
  }
  return static_cast<std::int64_t>(acc);
}

}  // namespace

bool is_go_letter(char32_t c) {
  switch (category(c)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool is_go_digit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return category(c) == UTF8PROC_CATEGORY_ND;
}

int go_yaml_key_cmp(std::string_view a_text, std::string_view b_text) {
  const std::vector<char32_t> a = to_runes(a_text);
  const std::vector<char32_t> b = to_runes(b_text);
  bool digits = false;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const char32_t x = a[i];
    const char32_t y = b[i];
    if (x == y) {
      digits = is_go_digit(x);
      continue;
    }
    const bool x_letter = is_go_letter(x);
    const bool y_letter = is_go_letter(y);
    if (x_letter && y_letter) return x < y ? -1 : 1;
    if (x_letter || y_letter) {
      // After a digit a letter sorts first ("1a" before "1_"); elsewhere it sorts last.
      return (x_letter == digits) ? -1 : 1;
    }
    // A zero that continues a number ("10" against "1_") counts as one of its digits.
    std::int64_t start = 0;
    if (i > 0 && (x == '0' || y == '0')) {
      for (std::size_t j = i; j-- > 0 && is_go_digit(a[j]);) {
        if (a[j] != '0') {
          start = 1;
          break;
        }
      }
    }
    std::size_t a_end = i;
    std::size_t b_end = i;
    const std::int64_t a_number = read_number(a, a_end, start);
    const std::int64_t b_number = read_number(b, b_end, start);
    if (a_number != b_number) return a_number < b_number ? -1 : 1;
    if (a_end != b_end) return a_end < b_end ? -1 : 1;
    return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace quillbox::yaml
