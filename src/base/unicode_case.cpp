#include "base/unicode_case.hpp"

#include <utf8proc.h>

#include "base/utf8.hpp"

namespace quillbox {

std::string lower_case_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t start = pos;
    char32_t cp = decode_utf8(text, pos);
    if (cp == kInvalidUtf8) {
      out.append(text.substr(start, pos - start));
      continue;
    }
    append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
  }
  return out;
}

}  // namespace quillbox
