#include "cli/commands/agent/table_text.hpp"

#include "base/utf8.hpp"

namespace quillbox::cli {

std::size_t column_chars(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    std::size_t valid = valid_utf8_prefix(text);
    for (std::size_t i = 0; i < valid; ++i) {
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++count;
    }
    if (valid == text.size()) break;
    ++count;  // one broken byte
    text.remove_prefix(valid + 1);
  }
  return count;
}

std::string pad_column(std::string_view text, std::size_t width) {
  std::string out(text);
  std::size_t chars = column_chars(text);
  if (chars < width) out.append(width - chars, ' ');
  return out;
}

std::string truncate_with_ellipsis(std::string_view text, std::size_t max, std::size_t keep) {
  if (text.size() <= max) return std::string(text);
  return std::string(text.substr(0, keep)) + "...";
}

}  // namespace quillbox::cli
