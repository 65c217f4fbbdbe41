#include "platform/tui/keys.hpp"

#include <charconv>
#include <optional>

#include "base/secret.hpp"
#include "base/utf8.hpp"

namespace quillbox::platform::tui {
namespace {

using Code = Key::Code;

constexpr char kEsc = '\x1b';
// Longer than any sequence a terminal sends for a key: past it the bytes are noise.
constexpr std::size_t kMaxSequence = 32;
constexpr char32_t kReplacement = 0xFFFD;

struct Parsed {
  Key key;
  std::size_t length = 0;  // 0: cut, wait for more
};

Key plain(Code code) { return Key{code, 0, false, false, false}; }
Key character(char32_t ch) { return Key{Code::kChar, ch, false, false, false}; }
Key unknown() { return plain(Code::kUnknown); }

// The xterm modifier parameter: 1 + (1 shift, 2 alt, 4 ctrl, 8 meta).
void apply_modifier(Key& key, int parameter) {
  if (parameter < 2 || key.code == Code::kUnknown || key.code == Code::kBackTab) return;
  int bits = parameter - 1;
  key.shift = (bits & 1) != 0;
  key.alt = (bits & (2 | 8)) != 0;
  key.ctrl = (bits & 4) != 0;
}

std::vector<int> parameters(std::string_view text) {
  std::vector<int> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    int value = 0;
    std::string_view field = text.substr(start, end - start);
    auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    out.push_back(ec == std::errc() && ptr == field.data() + field.size() ? value : -1);
    start = end + 1;
  }
  return out;
}

Key cursor_key(char final) {
  switch (final) {
    case 'A':
      return plain(Code::kUp);
    case 'B':
      return plain(Code::kDown);
    case 'C':
      return plain(Code::kRight);
    case 'D':
      return plain(Code::kLeft);
    case 'H':
      return plain(Code::kHome);
    case 'F':
      return plain(Code::kEnd);
    default:
      return unknown();
  }
}

Key tilde_key(int number) {
  switch (number) {
    case 1:
    case 7:
      return plain(Code::kHome);
    case 4:
    case 8:
      return plain(Code::kEnd);
    case 2:
      return plain(Code::kInsert);
    case 3:
      return plain(Code::kDelete);
    case 5:
      return plain(Code::kPageUp);
    case 6:
      return plain(Code::kPageDown);
    default:
      return unknown();
  }
}

// `text` starts after "ESC [".
Parsed parse_csi(std::string_view text, bool final) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte > 0x7E) return {unknown(), 2 + i};  // cut by a control byte
    if (byte < 0x40) {
      if (i + 1 >= kMaxSequence) return {unknown(), 2 + i + 1};
      continue;
    }
    // The Linux console's function keys: "ESC [ [ A".
    if (byte == '[' && i == 0) {
      if (text.size() < 2) return final ? Parsed{unknown(), 3} : Parsed{};
      return {unknown(), 4};
    }
    std::string_view params = text.substr(0, i);
    Parsed parsed{unknown(), 2 + i + 1};
    if (!params.empty() && (params[0] < '0' || params[0] > ';')) return parsed;  // private
    std::vector<int> numbers = parameters(params);
    int modifier = numbers.size() > 1 ? numbers[1] : 1;
    if (byte == 'Z') {
      parsed.key = plain(Code::kBackTab);
    } else if (byte == '~') {
      parsed.key = tilde_key(numbers[0]);
    } else {
      parsed.key = cursor_key(static_cast<char>(byte));
    }
    apply_modifier(parsed.key, modifier);
    return parsed;
  }
  if (!final) return {};
  return {unknown(), 2 + text.size()};
}

// `text` starts after "ESC O": an optional modifier number, then the key.
Parsed parse_ss3(std::string_view text, bool final) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if ((byte >= '0' && byte <= '9') || byte == ';') {
      if (i + 1 >= kMaxSequence) return {unknown(), 2 + i + 1};
      continue;
    }
    Parsed parsed{byte == 'M' ? plain(Code::kEnter) : cursor_key(static_cast<char>(byte)),
                  2 + i + 1};
    if (byte < 0x40 || byte > 0x7E) return {unknown(), 2 + i};
    std::vector<int> numbers = parameters(text.substr(0, i));
    apply_modifier(parsed.key, numbers.back() < 0 ? 1 : numbers.back());
    return parsed;
  }
  if (!final) return {};
  return {unknown(), 2 + text.size()};
}

std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

Parsed parse_utf8(std::string_view text, bool final) {
  std::size_t need = utf8_length(static_cast<unsigned char>(text[0]));
  if (need == 0) return {character(kReplacement), 1};
  if (text.size() < need) {
    std::size_t present = 1;
    while (present < text.size() && (static_cast<unsigned char>(text[present]) & 0xC0) == 0x80) {
      ++present;
    }
    if (present == text.size() && !final) return {};
    if (present == text.size()) return {character(kReplacement), present};
  }
  std::size_t pos = 0;
  char32_t ch = decode_utf8(text, pos);
  if (ch == kInvalidUtf8) return {character(kReplacement), 1};
  if (ch < 0xA0) return {unknown(), pos};  // C1 controls
  return {character(ch), pos};
}

Parsed parse_key(std::string_view text, bool final, bool alt_allowed) {
  auto byte = static_cast<unsigned char>(text[0]);
  if (byte == static_cast<unsigned char>(kEsc)) {
    if (text.size() == 1) return final ? Parsed{plain(Code::kEscape), 1} : Parsed{};
    if (text[1] == '[' || text[1] == 'O') {
      bool csi = text[1] == '[';
      if (text.size() == 2 && final) {
        Key key = character(static_cast<unsigned char>(text[1]));
        key.alt = true;
        return {key, 2};
      }
      return csi ? parse_csi(text.substr(2), final) : parse_ss3(text.substr(2), final);
    }
    // One ESC prefix at most: "ESC ESC ESC" is Alt+Esc, then Esc.
    if (!alt_allowed) return {plain(Code::kEscape), 1};
    Parsed inner = parse_key(text.substr(1), final, false);
    if (inner.length == 0) return {};
    if (inner.key.code != Code::kUnknown && inner.key.code != Code::kBackTab) inner.key.alt = true;
    return {inner.key, inner.length + 1};
  }
  switch (byte) {
    case '\r':
    case '\n':
      return {plain(Code::kEnter), 1};
    case '\t':
      return {plain(Code::kTab), 1};
    case 0x7F:
    case 0x08:
      return {plain(Code::kBackspace), 1};
    case 0x00:
      return {unknown(), 1};
    default:
      break;
  }
  if (byte < 0x20) {
    Key key = character(byte <= 0x1A ? U'a' + (byte - 1) : static_cast<char32_t>(byte + 0x40));
    key.ctrl = true;
    return {key, 1};
  }
  if (byte < 0x80) return {character(byte), 1};
  return parse_utf8(text, final);
}

std::string_view base_name(Code code) {
  switch (code) {
    case Code::kEnter:
      return "enter";
    case Code::kTab:
      return "tab";
    case Code::kBackTab:
      return "shift+tab";
    case Code::kBackspace:
      return "backspace";
    case Code::kDelete:
      return "delete";
    case Code::kInsert:
      return "insert";
    case Code::kEscape:
      return "esc";
    case Code::kUp:
      return "up";
    case Code::kDown:
      return "down";
    case Code::kLeft:
      return "left";
    case Code::kRight:
      return "right";
    case Code::kHome:
      return "home";
    case Code::kEnd:
      return "end";
    case Code::kPageUp:
      return "pgup";
    case Code::kPageDown:
      return "pgdown";
    case Code::kChar:
    case Code::kUnknown:
      break;
  }
  return "unknown";
}

}  // namespace

std::string key_name(const Key& key) {
  if (key.code == Code::kUnknown || key.code == Code::kInsert) return "unknown";
  if (key.code == Code::kBackTab) return "shift+tab";
  std::string base;
  if (key.code == Code::kChar) {
    append_utf8(base, key.ch);
    if (key.alt && !key.ctrl) return "alt+" + base;
    if (!key.ctrl && !key.alt) return base;
  } else {
    base = base_name(key.code);
  }
  std::string name;
  if (key.ctrl) name += "ctrl+";
  if (key.alt) name += "alt+";
  if (key.shift && key.code != Code::kTab && key.code != Code::kChar) name += "shift+";
  return name + base;
}

std::vector<Key> KeyDecoder::feed(std::string_view bytes) {
  buffer_.append(bytes);
  return decode(false);
}

std::vector<Key> KeyDecoder::expire() { return decode(true); }

std::vector<Key> KeyDecoder::decode(bool final) {
  std::vector<Key> keys;
  std::string_view view = buffer_;
  std::size_t pos = 0;
  while (pos < view.size()) {
    Parsed parsed = parse_key(view.substr(pos), final, true);
    if (parsed.length == 0) break;
    keys.push_back(parsed.key);
    pos += parsed.length;
  }
  // What was typed may be a secret: no copy of it stays behind.
  secure_wipe(buffer_.data(), pos);
  buffer_.erase(0, pos);
  return keys;
}

}  // namespace quillbox::platform::tui
