#include "base/unicode_case.hpp"

#include <utf8proc.h>

#include "base/utf8.hpp"

namespace quillbox {

std::string lower_case_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    // ASCII letters have their ASCII lower case in Unicode too, and most text is ASCII.
    if (auto c = static_cast<unsigned char>(text[pos]); c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
      ++pos;
      continue;
    }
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
