#include "core/gate/prompt_text.hpp"

#include <vector>

#include "base/hex.hpp"
#include "base/secret.hpp"
#include "base/utf8.hpp"
#include "crypto/hash.hpp"

namespace quillbox::core {
namespace {

constexpr std::string_view kEllipsis = "…";

bool hidden_or_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x180E ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

std::string join(const std::vector<char32_t>& chars, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) append_utf8(out, chars[i]);
  return out;
}

}  // namespace

std::string short_text_digest(ByteView bytes) {
  return hex_encode(crypto::sha256(bytes)).substr(0, 8);
}

std::string sanitize_prompt_text(std::string_view text, std::size_t max_chars) {
  std::vector<char32_t> kept;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = decode_utf8(text, pos);
    if (c == kInvalidUtf8) c = 0xFFFD;
    if (!hidden_or_control(c)) kept.push_back(c);
  }
  std::string cleaned = join(kept, 0, kept.size());
  if (kept.size() <= max_chars) return cleaned;
  if (max_chars >= 13) {
    std::size_t head = (max_chars - 10 + 1) / 2;
    std::size_t tail = (max_chars - 10) / 2;
    return join(kept, 0, head) + std::string(kEllipsis) + short_text_digest(as_bytes(cleaned)) +
           std::string(kEllipsis) + join(kept, kept.size() - tail, kept.size());
  }
  return join(kept, 0, max_chars == 0 ? 0 : max_chars - 1) + std::string(kEllipsis);
}

std::string strip_quotes_and_backslashes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '"' && c != '\\') out.push_back(c);
  }
  return out;
}

}  // namespace quillbox::core
