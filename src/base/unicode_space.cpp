#include "base/unicode_space.hpp"

#include <utf8proc.h>

#include "base/utf8.hpp"

namespace quillbox {

bool is_unicode_space(char32_t cp) {
  if (cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || cp == 0x85) return true;
  if (cp < 0x80 || cp > 0x10FFFF) return false;
  // White_Space beyond the controls above is exactly the separator categories.
  utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
         category == UTF8PROC_CATEGORY_ZP;
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool seen = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t cp = decode_utf8(text, pos);
    if (cp != kInvalidUtf8 && is_unicode_space(cp)) continue;
    if (!seen) begin = start;
    seen = true;
    end = pos;
  }
  return seen ? text.substr(begin, end - begin) : std::string_view();
}

std::vector<std::string_view> split_unicode_space(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t field_start = std::string_view::npos;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t cp = decode_utf8(text, pos);
    bool space = cp != kInvalidUtf8 && is_unicode_space(cp);
    if (space && field_start != std::string_view::npos) {
      fields.push_back(text.substr(field_start, start - field_start));
      field_start = std::string_view::npos;
    } else if (!space && field_start == std::string_view::npos) {
      field_start = start;
    }
  }
  if (field_start != std::string_view::npos) fields.push_back(text.substr(field_start));
  return fields;
}

}  // namespace quillbox
