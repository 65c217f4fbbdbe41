#include "mcp/server/render.hpp"

#include <utf8proc.h>

#include <array>
#include <cstdint>

#include "base/hex.hpp"
#include "base/utf8.hpp"

namespace quillbox::mcp {
namespace {

constexpr char32_t kGraphemeJoiner = 0x034F;
constexpr std::size_t kMaxNonstarters = 30;
constexpr unsigned char kEsc = 0x1B;

using CodePoints = SecretBuffer<utf8proc_int32_t>;

// The compatibility decomposition (NFKD) of each character.
constexpr auto kDecompose = static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT);

bool is_nonstarter(utf8proc_int32_t cp) { return utf8proc_get_property(cp)->combining_class != 0; }

// The stream-safe process of UAX #15: a grapheme joiner before a character whose leading
// non-starters (in its compatibility decomposition) would make the run longer than 30.
void append_stream_safe(SecretString& out, std::string_view text) {
  std::size_t nonstarters = 0;
  std::array<utf8proc_int32_t, 32> decomposition{};
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t start = pos;
    char32_t cp = decode_utf8(text, pos);
    auto n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(cp), decomposition.data(),
                                     decomposition.size(), kDecompose, nullptr);
    std::size_t length = n > 0 ? static_cast<std::size_t>(n) : 0;
    std::size_t leading = 0;
    while (leading < length && is_nonstarter(decomposition[leading])) ++leading;
    std::size_t trailing = 0;
    while (trailing < length && is_nonstarter(decomposition[length - 1 - trailing])) ++trailing;
    if (nonstarters + leading > kMaxNonstarters) {
      std::string joiner;
      append_utf8(joiner, kGraphemeJoiner);
      out.append(joiner.data(), joiner.size());
      nonstarters = 0;
    }
    nonstarters = leading == length ? nonstarters + length : trailing;
    out.append(text.data() + start, pos - start);
  }
}

bool is_removed(utf8proc_int32_t cp) {
  return cp == 0x00AD || cp == 0x034F || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

// Stages 1 and 2: NFKC of valid UTF-8, then the invisible characters removed.
SecretString normalize_and_strip(std::string_view valid) {
  SecretString safe;
  safe.reserve(valid.size() + valid.size() / kMaxNonstarters * 2 + 2);
  append_stream_safe(safe, valid);
  auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | kDecompose);
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(safe.data());
  auto safe_size = static_cast<utf8proc_ssize_t>(safe.size());
  utf8proc_ssize_t count = utf8proc_decompose(bytes, safe_size, nullptr, 0, options);
  if (count < 0) return safe;  // cannot happen on valid UTF-8
  // One spare unit: reencode writes a terminating NUL.
  CodePoints points(static_cast<std::size_t>(count) + 1);
  count = utf8proc_decompose(bytes, safe_size, points.data(), count, options);
  count = utf8proc_normalize_utf32(
      points.data(), count, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  utf8proc_ssize_t kept = 0;
  for (utf8proc_ssize_t i = 0; i < count; ++i) {
    if (!is_removed(points[static_cast<std::size_t>(i)])) {
      points[static_cast<std::size_t>(kept++)] = points[static_cast<std::size_t>(i)];
    }
  }
  utf8proc_ssize_t length = utf8proc_reencode(points.data(), kept, UTF8PROC_STABLE);
  return SecretString(reinterpret_cast<const char*>(points.data()),
                      static_cast<std::size_t>(length));
}

bool is_tag_name_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Stage 3: escapes and control bytes dropped, closing tags and "-->" defused.
SecretString defuse(std::string_view text) {
  SecretString out;
  // Each rewrite adds at most two bytes for every four it reads.
  out.reserve(text.size() + text.size() / 2 + 1);
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == kEsc) {
      if (i + 1 >= text.size()) break;
      char kind = text[i + 1];
      if (kind == ']') {
        std::size_t end = i + 2;
        while (end < text.size() && text[end] != '\a' &&
               !(static_cast<unsigned char>(text[end]) == kEsc && end + 1 < text.size() &&
                 text[end + 1] == '\\')) {
          ++end;
        }
        if (end >= text.size()) break;
        i = end + (text[end] == '\a' ? 1 : 2);
      } else if (kind == '[') {
        std::size_t end = i + 2;
        while (end < text.size() && !(static_cast<unsigned char>(text[end]) >= 0x40 &&
                                      static_cast<unsigned char>(text[end]) <= 0x7E)) {
          ++end;
        }
        if (end >= text.size()) break;
        i = end + 1;
      } else {
        i += 2;
      }
      continue;
    }
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
      ++i;
      continue;
    }
    if (c == '<' && i + 2 < text.size() && text[i + 1] == '/' &&
        is_tag_name_start(static_cast<unsigned char>(text[i + 2]))) {
      std::size_t close = text.find('>', i + 2);
      if (close != std::string_view::npos) {
        out.append("</ ", 3);
        out.append(text.data() + i + 2, close - (i + 2));
        out.append(" >", 2);
        i = close + 1;
        continue;
      }
    }
    if (text.substr(i, 3) == "-->") {
      out.append("-- >", 4);
      i += 3;
      continue;
    }
    out.push_back(static_cast<char>(c));
    ++i;
  }
  return out;
}

}  // namespace

SecretString render_secret_tool_output(std::string_view text) {
  SecretString normalized;
  if (is_valid_utf8(text)) {
    normalized = normalize_and_strip(text);
  } else {
    SecretString valid = utf8_lossy_secret(text);
    normalized = normalize_and_strip(valid.view());
  }
  SecretString defused = defuse(normalized.view());
  if (is_valid_utf8(defused.view())) return defused;
  return utf8_lossy_secret(defused.view());
}

std::string render_tool_output(std::string_view text) {
  return std::string(render_secret_tool_output(text).view());
}

Result<std::string, std::string> wrap_data_block(std::string_view label, std::string_view content,
                                                 crypto::RandomSource& random) {
  std::array<std::uint8_t, 8> nonce{};
  if (auto filled = random.fill(nonce); !filled) {
    return unexpected(std::string(crypto::primitive_error_text(filled.error())));
  }
  std::string id = hex_encode(nonce);
  std::string rendered_label = render_tool_output(label);
  std::string safe_label;
  safe_label.reserve(rendered_label.size());
  for (std::size_t i = 0; i < rendered_label.size(); ++i) {
    char c = rendered_label[i];
    if (c == '-' && i + 1 < rendered_label.size() && rendered_label[i + 1] == '-') {
      safe_label.push_back('-');
      ++i;
    } else if (c == '\n') {
      safe_label.push_back(' ');
    } else if (c != '\r') {
      safe_label.push_back(c);
    }
  }
  std::string out = "<!-- DATA_" + id + " label=" + safe_label + " -->";
  out += render_tool_output(content);
  out += "<!-- /DATA_" + id + " -->";
  return out;
}

std::vector<json::JsonValue> sanitize_string_list(const std::vector<std::string>& texts) {
  std::vector<json::JsonValue> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) out.emplace_back(render_tool_output(text));
  return out;
}

}  // namespace quillbox::mcp
