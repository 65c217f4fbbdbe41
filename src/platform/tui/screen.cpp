#include "platform/tui/screen.hpp"

#include "base/display_width.hpp"
#include "base/utf8.hpp"

namespace quillbox::platform::tui {
namespace {

constexpr std::string_view kReset = "\x1b[0m";

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::vector<std::string_view> split_codes(std::string_view codes) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= codes.size()) {
    std::size_t end = codes.find(';', start);
    if (end == std::string_view::npos) end = codes.size();
    out.push_back(codes.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool is_colour_code(std::string_view code) {
  if (code.size() == 2 && (code[0] == '3' || code[0] == '4' || code[0] == '9') && code[1] >= '0' &&
      code[1] <= '9') {
    return true;
  }
  return code.size() == 3 && code[0] == '1' && code[1] == '0';
}

std::string without_colour(std::string_view codes) {
  std::vector<std::string_view> parts = split_codes(codes);
  std::string kept;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if ((parts[i] == "38" || parts[i] == "48") && i + 1 < parts.size()) {
      i += parts[i + 1] == "2" ? 4 : 2;  // 38;2;r;g;b or 38;5;n
      continue;
    }
    if (is_colour_code(parts[i]) || parts[i].empty()) continue;
    if (!kept.empty()) kept.push_back(';');
    kept.append(parts[i]);
  }
  return kept;
}

}  // namespace

bool colour_wanted(const Environment& env) {
  std::optional<std::string> no_colour = env.get("NO_COLOR");
  return !no_colour || no_colour->empty();
}

std::string styled(std::string_view text, std::string_view codes, bool colour) {
  std::string kept = colour ? std::string(codes) : without_colour(codes);
  if (kept.empty()) return std::string(text);
  std::string out = "\x1b[" + kept + "m";
  out.append(text);
  out.append(kReset);
  return out;
}

std::string fit_to_width(std::string_view line, std::size_t width) {
  std::string out;
  out.reserve(line.size());
  std::size_t used = 0;
  std::size_t pos = 0;
  while (pos < line.size()) {
    if (line[pos] == '\x1b') {
      std::size_t end = pos + 1;
      while (end < line.size() && !is_letter(line[end])) ++end;
      end = end < line.size() ? end + 1 : end;
      out.append(line.substr(pos, end - pos));
      pos = end;
      continue;
    }
    std::size_t start = pos;
    char32_t ch = decode_utf8(line, pos);
    bool invalid = ch == kInvalidUtf8;
    if (invalid) ch = 0xFFFD;
    if (ch < 0x20 || (ch >= 0x7F && ch < 0xA0)) continue;
    auto columns = static_cast<std::size_t>(char_display_width(ch));
    if (used + columns > width) {
      out.append(kReset);
      return out;
    }
    used += columns;
    if (invalid) {
      append_utf8(out, ch);
    } else {
      out.append(line.substr(start, pos - start));
    }
  }
  return out;
}

std::string compose_full_screen(const std::vector<std::string>& lines, std::size_t columns,
                                std::size_t rows) {
  std::string out = "\x1b[H";
  for (std::size_t i = 0; i < lines.size() && i < rows; ++i) {
    if (i > 0) out.append("\r\n");
    out.append(fit_to_width(lines[i], columns));
    out.append("\x1b[K");
  }
  out.append("\x1b[J");
  return out;
}

std::string InlineFrame::redraw(const std::vector<std::string>& lines, std::size_t width) {
  std::vector<std::string> fitted;
  fitted.reserve(lines.size());
  for (const std::string& line : lines) fitted.push_back(fit_to_width(line, width));
  std::string out;
  if (drawn_.size() >= 2) out += "\x1b[" + std::to_string(drawn_.size() - 1) + "A";
  out.push_back('\r');
  for (std::size_t i = 0; i < fitted.size(); ++i) {
    if (i > 0) out.append("\r\n");
    bool last = i + 1 == fitted.size();
    if (i >= drawn_.size() || drawn_[i] != fitted[i] || last) {
      out.append("\x1b[2K");
      out.append(fitted[i]);
    }
  }
  out.append("\x1b[J");
  drawn_ = std::move(fitted);
  return out;
}

}  // namespace quillbox::platform::tui
