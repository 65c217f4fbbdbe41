#include "base/utf8.hpp"

#include <cstring>
#include <string>

namespace quillbox {

char32_t decode_utf8(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::uint8_t b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len;
  char32_t cp;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return kInvalidUtf8;
  }
  if (text.size() - pos < len) {
    ++pos;
    return kInvalidUtf8;
  }
  for (std::size_t i = 1; i < len; ++i) {
    std::uint8_t b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return kInvalidUtf8;
    }
    cp = cp << 6 | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kInvalidUtf8;
  }
  pos += len;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::size_t valid_utf8_prefix(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Eight ASCII bytes at a time: the texts checked (JSON, YAML, log lines) are mostly ASCII.
    for (std::uint64_t word = 0; text.size() - pos >= sizeof word; pos += sizeof word) {
      std::memcpy(&word, text.data() + pos, sizeof word);
      if ((word & 0x8080808080808080ULL) != 0) break;
    }
    if (pos == text.size()) break;
    std::size_t start = pos;
    if (static_cast<std::uint8_t>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    if (decode_utf8(text, pos) == kInvalidUtf8) return start;
  }
  return pos;
}

namespace {

// The length of the invalid sequence at text[pos]: the lead byte and the continuation bytes that
// could still have completed it, at least one byte.
std::size_t invalid_subpart_length(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::uint8_t b0 = byte(pos);
  std::size_t len = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  std::size_t n = 1;
  while (n < len && pos + n < text.size()) {
    std::uint8_t b = byte(pos + n);
    if (b < low || b > high) break;
    low = 0x80;
    high = 0xBF;
    ++n;
  }
  return n;
}

}  // namespace

namespace {

// Appends each valid sequence as it is and one U+FFFD for each maximal invalid subpart. The
// valid text between is appended a run at a time: names and paths are mostly ASCII.
template <class Out>
void append_lossy(Out& out, std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t valid = valid_utf8_prefix(text.substr(pos));
    out.append(text.data() + pos, valid);
    pos += valid;
    if (pos == text.size()) break;
    pos += invalid_subpart_length(text, pos);
    out.append(kReplacement.data(), kReplacement.size());
  }
}

}  // namespace

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_lossy(out, text);
  return out;
}

SecretString utf8_lossy_secret(std::string_view text) {
  SecretString out;
  out.reserve(text.size());
  append_lossy(out, text);
  return out;
}

}  // namespace quillbox
