#include "platform/tui/display_text.hpp"

#include <vector>

#include "base/secret.hpp"
#include "base/utf8.hpp"

namespace quillbox::platform::tui {
namespace {

constexpr char32_t kEsc = 0x1b;
constexpr char32_t kBel = 0x07;

bool is_control(char32_t c) { return c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f); }

}  // namespace

std::string sanitize_terminal_text(std::string_view text) {
  std::vector<char32_t> chars;
  chars.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = decode_utf8(text, pos);
    chars.push_back(c == kInvalidUtf8 ? char32_t{0xFFFD} : c);
  }

  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < chars.size()) {
    char32_t c = chars[i];
    if (c == kEsc) {
      char32_t next = i + 1 < chars.size() ? chars[i + 1] : 0;
      if (next == U'[') {
        i += 2;
        while (i < chars.size() && !(chars[i] >= 0x40 && chars[i] <= 0x7e)) ++i;
        if (i < chars.size()) ++i;  // the final byte
        continue;
      }
      if (next == U']') {
        i += 2;
        while (i < chars.size()) {
          if (chars[i] == kBel) {
            ++i;
            break;
          }
          if (chars[i] == kEsc && i + 1 < chars.size() && chars[i + 1] == U'\\') {
            i += 2;
            break;
          }
          ++i;
        }
        continue;
      }
      ++i;  // a lone ESC; what follows is taken as it is
      continue;
    }
    ++i;
    if (c == U'\t' || c == U'\n' || c == U'\r') {
      out.push_back(' ');
      continue;
    }
    if (is_control(c)) continue;
    append_utf8(out, c);
  }
  // The text may be a revealed value.
  secure_wipe(chars.data(), chars.size() * sizeof(char32_t));
  return out;
}

}  // namespace quillbox::platform::tui
