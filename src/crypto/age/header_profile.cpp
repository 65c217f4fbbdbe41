#include "crypto/age/header_profile.hpp"

#include <algorithm>
#include <string_view>

#include "base/secret.hpp"
#include "base/utf8.hpp"
#include "crypto/age/format.hpp"

namespace quillbox::crypto {
namespace {

constexpr std::size_t kMinFileSize = 25;
constexpr std::size_t kMaxLine = 2047;
constexpr std::size_t kMaxArg = 64;
constexpr std::size_t kKindsWindow = 65536;

struct ArgRule {
  std::size_t min_count, max_count, min_size, max_size;
  std::size_t body_lines;  // full 64-column lines allowed before the last one
};

std::optional<ArgRule> rule_for(std::string_view type) {
  if (type == "X25519") return ArgRule{1, 1, 43, 43, 0};
  if (type == "scrypt") return ArgRule{2, 2, 1, kMaxArg, 0};
  if (type == "argon2id") return ArgRule{1, 4, 1, kMaxArg, 0};
  if (type == "mlkem768x25519") return ArgRule{1, 1, 1494, 1494, 0};
  // Grease: unknown stanzas that peers add so that readers keep tolerating new types.
  constexpr std::string_view kGrease = "-grease";
  if (type.size() >= 7 && type.size() <= 64 && type.ends_with(kGrease) &&
      age::is_stanza_word(type)) {
    return ArgRule{0, 8, 1, kMaxArg, 2};
  }
  return std::nullopt;
}

bool stanza_line_passes(std::string_view line, ArgRule& rule) {
  if (line.size() < 3 || !line.starts_with("-> ")) return false;
  std::string_view rest = line.substr(3);
  std::size_t space = rest.find(' ');
  auto found = rule_for(rest.substr(0, space));
  if (!found) return false;
  rule = *found;
  std::size_t count = 0;
  while (space != std::string_view::npos) {
    rest = rest.substr(space + 1);
    space = rest.find(' ');
    std::string_view arg = rest.substr(0, space);
    if (arg.size() < rule.min_size || arg.size() > rule.max_size || !age::is_stanza_word(arg)) {
      return false;
    }
    ++count;
  }
  return count >= rule.min_count && count <= rule.max_count;
}

}  // namespace

std::optional<std::size_t> probe_age_header(ByteView data) {
  if (data.size() < kMinFileSize) return std::nullopt;
  std::string_view window = as_text(data.first(std::min(data.size(), kHeaderWindow)));
  if (!window.starts_with(age::kVersionLine)) return std::nullopt;
  std::size_t pos = age::kVersionLine.size();
  // The next line of the window, which must end with a newline inside it and fit the limit.
  auto next_line = [&]() -> std::optional<std::string_view> {
    std::size_t nl = window.find('\n', pos);
    if (nl == std::string_view::npos || nl - pos > kMaxLine) return std::nullopt;
    std::string_view line = window.substr(pos, nl - pos);
    pos = nl + 1;
    return line;
  };
  std::size_t stanzas = 0;
  while (!window.substr(pos).starts_with("---")) {
    if (stanzas >= kMaxHeaderStanzas) return std::nullopt;
    auto line = next_line();
    ArgRule rule{};
    if (!line || !stanza_line_passes(*line, rule)) return std::nullopt;
    // A full 64-column line continues the body; known types have one short line, grease up to
    // two full lines and a short one.
    for (std::size_t i = 0;; ++i) {
      auto body = next_line();
      if (!body) return std::nullopt;
      if (body->size() < age::kBodyColumns) break;
      if (body->size() > age::kBodyColumns) {
        if (rule.body_lines == 0) return std::nullopt;
        break;
      }
      if (i == rule.body_lines) return std::nullopt;
    }
    ++stanzas;
    if (data.size() - pos < 3) return std::nullopt;
  }
  auto mac = next_line();
  if (!mac || stanzas == 0 || mac->size() != 4 + 43 || !mac->starts_with("--- ")) {
    return std::nullopt;
  }
  return pos;
}

std::vector<bool> list_age_stanza_kinds(ByteView data) {
  std::string_view text = as_text(data);
  std::vector<bool> kinds;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::size_t with_newline = (nl == std::string_view::npos ? end : end + 1);
    if (with_newline > kKindsWindow) break;
    std::string_view line = text.substr(pos, end - pos);
    pos = with_newline;
    if (line.starts_with("---")) break;
    if (!line.starts_with("-> ") || !is_valid_utf8(line)) continue;
    std::string_view rest = line.substr(3);
    std::string_view type = rest.substr(0, rest.find(' '));
    if (type == "mlkem768x25519") kinds.push_back(true);
    if (type == "X25519") kinds.push_back(false);
  }
  return kinds;
}

bool header_exceeds_limits(ByteView data, std::size_t max_bytes, std::size_t max_line,
                           std::size_t max_stanzas) {
  std::string_view text = as_text(data);
  std::string_view window = text.substr(0, max_bytes);
  std::size_t pos = 0;
  std::size_t stanzas = 0;
  for (bool first = true;; first = false) {
    std::size_t nl = window.find('\n', pos);
    if (nl == std::string_view::npos) {
      // The header does not end within max_bytes, or (short data) never ends: malformed, which
      // is the parser's to report, unless the unterminated rest is itself too long a line.
      if (text.size() > max_bytes) return true;
      return max_line != 0 && text.size() - pos >= max_line;
    }
    std::string_view line = window.substr(pos, nl - pos);
    if (max_line != 0 && line.size() >= max_line) return true;
    if (!first && line.starts_with("---")) return false;
    if (!first && line.starts_with("->") && max_stanzas != 0 && ++stanzas > max_stanzas) {
      return true;
    }
    pos = nl + 1;
  }
}

std::optional<std::size_t> envelope_header_size(ByteView data) {
  std::string_view window = as_text(data.first(std::min(data.size(), kHeaderWindow)));
  std::size_t pos = window.find('\n');
  while (pos != std::string_view::npos) {
    std::size_t start = pos + 1;
    pos = window.find('\n', start);
    if (pos != std::string_view::npos && window.substr(start).starts_with("---")) return pos + 1;
  }
  return std::nullopt;
}

}  // namespace quillbox::crypto
