#include "base/display_width.hpp"

#include <utf8proc.h>

#include "base/utf8.hpp"

namespace quillbox {

int char_display_width(char32_t ch) {
  if (ch < 0x20 || (ch >= 0x7F && ch < 0xA0)) return 0;
  int width = utf8proc_charwidth(static_cast<utf8proc_int32_t>(ch));
  return width < 0 ? 0 : width;
}

std::size_t display_width(std::string_view text) {
  std::size_t columns = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t ch = decode_utf8(text, pos);
    columns += ch == kInvalidUtf8 ? 1 : static_cast<std::size_t>(char_display_width(ch));
  }
  return columns;
}

}  // namespace quillbox
