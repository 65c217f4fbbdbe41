#include "platform/tui/text_field.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <optional>

#include "base/secret.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"

namespace quillbox::platform::tui {
namespace {

constexpr std::size_t kMaxLinesPerInsert = 10000;
constexpr std::size_t kMaxLinesForEnter = 99;

void wipe(std::u32string& chars) {
  secure_wipe(chars.data(), chars.capacity() * sizeof(char32_t));
  chars.clear();
}

bool space(char32_t ch) { return is_unicode_space(ch); }

bool is_control(char32_t ch) { return ch < 0x20 || (ch >= 0x7F && ch < 0xA0); }

// The key names that edit rather than insert, matched as a whole.
bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

void wipe_key_message(KeyMessage& key) {
  secure_wipe(key.name.data(), key.name.size());
  wipe(key.runes);
}

std::u32string clean_characters(std::u32string_view text, std::u32string_view newline,
                                std::u32string_view tab) {
  std::u32string out;
  out.reserve(text.size());
  for (char32_t ch : text) {
    if (ch == 0xFFFD) continue;
    if (ch == U'\r' || ch == U'\n') {
      out.append(newline);
    } else if (ch == U'\t') {
      out.append(tab);
    } else if (!is_control(ch)) {
      out.push_back(ch);
    }
  }
  return out;
}

std::u32string characters_of(std::string_view utf8) {
  std::u32string out;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t ch = decode_utf8(utf8, pos);
    if (ch != kInvalidUtf8) out.push_back(ch);
  }
  return out;
}

std::string utf8_of(std::u32string_view chars) {
  std::string out;
  for (char32_t ch : chars) append_utf8(out, ch);
  return out;
}

TextInput::~TextInput() { wipe(value_); }

SecretString TextInput::secret_text() const {
  SecretString out;
  std::string bytes;  // short: inside the string object, wiped below
  for (char32_t ch : value_) {
    bytes.clear();
    append_utf8(bytes, ch);
    out.append(bytes.data(), bytes.size());
  }
  secure_wipe(bytes.data(), bytes.capacity());
  return out;
}

void TextInput::set_value(std::string_view text) {
  bool was_empty_at_start = value_.empty() && cursor_ == 0;
  wipe(value_);
  std::u32string chars = characters_of(text);
  value_ = clean_characters(chars, U" ", U" ");
  wipe(chars);
  if (limit_ > 0 && value_.size() > limit_) value_.resize(limit_);
  if (was_empty_at_start || cursor_ > value_.size()) cursor_ = value_.size();
}

void TextInput::insert(std::u32string_view runes) {
  std::u32string chars = clean_characters(runes, U" ", U" ");
  std::size_t take = chars.size();
  if (limit_ > 0) take = std::min(take, value_.size() >= limit_ ? 0 : limit_ - value_.size());
  value_.insert(cursor_, chars.data(), take);
  cursor_ += take;
  wipe(chars);
}

std::size_t TextInput::word_left() const {
  if (masked_) return 0;
  std::size_t at = cursor_;
  while (at > 0 && space(value_[at - 1])) --at;
  while (at > 0 && !space(value_[at - 1])) --at;
  return at;
}

std::size_t TextInput::word_right() const {
  if (masked_) return value_.size();
  std::size_t at = cursor_;
  while (at < value_.size() && space(value_[at])) ++at;
  while (at < value_.size() && !space(value_[at])) ++at;
  return at;
}

bool TextInput::handle_key(const KeyMessage& key) {
  const std::size_t before = cursor_;
  const std::string_view name = key.name;
  if (one_of(name, {"left", "ctrl+b"})) {
    if (cursor_ > 0) --cursor_;
  } else if (one_of(name, {"right", "ctrl+f"})) {
    if (cursor_ < value_.size()) ++cursor_;
  } else if (one_of(name, {"home", "ctrl+a"})) {
    cursor_ = 0;
  } else if (one_of(name, {"end", "ctrl+e"})) {
    cursor_ = value_.size();
  } else if (one_of(name, {"backspace", "ctrl+h"})) {
    if (cursor_ > 0) value_.erase(--cursor_, 1);
  } else if (one_of(name, {"delete", "ctrl+d"})) {
    if (cursor_ < value_.size()) value_.erase(cursor_, 1);
  } else if (name == "ctrl+k") {
    value_.erase(cursor_);
  } else if (name == "ctrl+u") {
    value_.erase(0, cursor_);
    cursor_ = 0;
  } else if (one_of(name, {"alt+b", "alt+left", "ctrl+left"})) {
    cursor_ = word_left();
  } else if (one_of(name, {"alt+f", "alt+right", "ctrl+right"})) {
    cursor_ = word_right();
  } else if (one_of(name, {"alt+backspace", "ctrl+w"})) {
    std::size_t from = word_left();
    value_.erase(from, cursor_ - from);
    cursor_ = from;
  } else if (one_of(name, {"alt+d", "alt+delete"})) {
    value_.erase(cursor_, word_right() - cursor_);
  } else if (!one_of(name, {"up", "down", "ctrl+n", "ctrl+p", "ctrl+v"})) {
    insert(key.runes);
  }
  return cursor_ != before;
}

std::string TextInput::render(std::string_view mask, std::string_view placeholder_codes,
                              std::string_view reverse_end, bool colour) const {
  auto grey = [&](std::string_view text) {
    if (text.empty() || !colour) return std::string(text);
    return "\x1b[" + std::string(placeholder_codes) + "m" + std::string(text) + "\x1b[0m";
  };
  auto reverse = [&](std::string_view cell) {
    return "\x1b[7m" + std::string(cell) + std::string(reverse_end);
  };
  std::string out = "> ";
  if (value_.empty()) {
    std::u32string placeholder = characters_of(placeholder_);
    if (placeholder.empty()) return focused_ ? out + reverse(" ") : out;
    std::string first = utf8_of(placeholder.substr(0, 1));
    std::string rest = utf8_of(placeholder.substr(1));
    out += focused_ ? reverse(first) : grey(first);
    return out + grey(rest);
  }
  auto shown = [&](std::size_t from, std::size_t to) {
    if (!masked_) return utf8_of(std::u32string_view(value_).substr(from, to - from));
    std::string bullets;
    for (std::size_t i = from; i < to; ++i) bullets += mask;
    return bullets;
  };
  if (!focused_) return out + shown(0, value_.size());
  out += shown(0, cursor_);
  if (cursor_ < value_.size()) {
    out += reverse(shown(cursor_, cursor_ + 1));
    out += shown(cursor_ + 1, value_.size());
  } else {
    out += reverse(" ");
  }
  return out;
}

TextArea::~TextArea() {
  for (std::u32string& line : lines_) wipe(line);
}

std::size_t TextArea::length() const {
  std::size_t total = lines_.size() - 1;
  for (const std::u32string& line : lines_) total += line.size();
  return total;
}

std::string TextArea::text() const {
  std::string out;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += utf8_of(lines_[i]);
  }
  return out;
}

void TextArea::set_value(std::string_view text) {
  for (std::u32string& line : lines_) wipe(line);
  lines_.assign(1, {});
  row_ = 0;
  column_ = 0;
  std::u32string chars = characters_of(text);
  insert(chars);
  wipe(chars);
}

void TextArea::insert(std::u32string_view runes) {
  std::u32string chars = clean_characters(runes, U"\n", U"    ");
  if (limit_ > 0) {
    std::size_t used = length();
    std::size_t room = used >= limit_ ? 0 : limit_ - used;
    if (chars.size() > room) chars.resize(room);
  }
  if (chars.empty()) return;
  std::vector<std::u32string> pieces(1);
  for (char32_t ch : chars) {
    if (ch == U'\n') {
      pieces.emplace_back();
    } else {
      pieces.back().push_back(ch);
    }
  }
  wipe(chars);
  std::size_t allowed =
      lines_.size() > kMaxLinesPerInsert ? 1 : kMaxLinesPerInsert - lines_.size() + 1;
  if (pieces.size() > allowed) pieces.resize(allowed);
  std::u32string tail = lines_[row_].substr(column_);
  lines_[row_].erase(column_);
  lines_[row_] += pieces[0];
  column_ = lines_[row_].size();
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(++row_), pieces[i]);
    column_ = pieces[i].size();
  }
  lines_[row_] += tail;
  wipe(tail);
  for (std::u32string& piece : pieces) wipe(piece);
}

void TextArea::join_next() {
  if (row_ + 1 >= lines_.size()) return;
  lines_[row_] += lines_[row_ + 1];
  wipe(lines_[row_ + 1]);
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(row_ + 1));
}

void TextArea::join_previous() {
  if (row_ == 0) return;
  --row_;
  column_ = lines_[row_].size();
  join_next();
}

void TextArea::word_left() {
  auto before = [&]() -> std::optional<char32_t> {
    if (column_ > 0) return lines_[row_][column_ - 1];
    if (row_ > 0) return U'\n';
    return std::nullopt;
  };
  auto step = [&] {
    if (column_ > 0) {
      --column_;
    } else {
      --row_;
      column_ = lines_[row_].size();
    }
  };
  while (auto ch = before()) {
    if (!space(*ch)) break;
    step();
  }
  while (auto ch = before()) {
    if (space(*ch)) break;
    step();
  }
}

void TextArea::word_right() {
  auto at = [&]() -> std::optional<char32_t> {
    if (column_ < lines_[row_].size()) return lines_[row_][column_];
    if (row_ + 1 < lines_.size()) return U'\n';
    return std::nullopt;
  };
  auto step = [&] {
    if (column_ < lines_[row_].size()) {
      ++column_;
    } else {
      ++row_;
      column_ = 0;
    }
  };
  while (auto ch = at()) {
    if (!space(*ch)) break;
    step();
  }
  while (auto ch = at()) {
    if (space(*ch)) break;
    step();
  }
}

// 0 upper-case, 1 lower-case, 2 capitalise the next word.
void TextArea::change_word(int how) {
  while (true) {
    if (column_ < lines_[row_].size() && !space(lines_[row_][column_])) break;
    if (column_ < lines_[row_].size()) {
      ++column_;
    } else if (row_ + 1 < lines_.size()) {
      ++row_;
      column_ = 0;
    } else {
      return;
    }
  }
  bool first = true;
  std::u32string& line = lines_[row_];
  while (column_ < line.size() && !space(line[column_])) {
    auto ch = static_cast<utf8proc_int32_t>(line[column_]);
    if (how == 0 || (how == 2 && first)) {
      line[column_] = static_cast<char32_t>(utf8proc_toupper(ch));
    } else if (how == 1) {
      line[column_] = static_cast<char32_t>(utf8proc_tolower(ch));
    }
    first = false;
    ++column_;
  }
}

bool TextArea::handle_key(const KeyMessage& key) {
  const std::size_t row_before = row_;
  const std::size_t column_before = column_;
  const std::string_view name = key.name;
  std::u32string& line = lines_[row_];
  if (one_of(name, {"left", "ctrl+b"})) {
    if (column_ > 0) {
      --column_;
    } else if (row_ > 0) {
      --row_;
      column_ = lines_[row_].size();
    }
  } else if (one_of(name, {"right", "ctrl+f"})) {
    if (column_ < line.size()) {
      ++column_;
    } else if (row_ + 1 < lines_.size()) {
      ++row_;
      column_ = 0;
    }
  } else if (one_of(name, {"up", "ctrl+p"})) {
    if (row_ == 0) {
      column_ = 0;
    } else {
      --row_;
      column_ = std::min(column_, lines_[row_].size());
    }
  } else if (one_of(name, {"down", "ctrl+n"})) {
    if (row_ + 1 >= lines_.size()) {
      column_ = line.size();
    } else {
      ++row_;
      column_ = std::min(column_, lines_[row_].size());
    }
  } else if (one_of(name, {"home", "ctrl+a"})) {
    column_ = 0;
  } else if (one_of(name, {"end", "ctrl+e"})) {
    column_ = line.size();
  } else if (one_of(name, {"alt+<", "ctrl+home"})) {
    row_ = 0;
    column_ = 0;
  } else if (one_of(name, {"alt+>", "ctrl+end"})) {
    row_ = lines_.size() - 1;
    column_ = lines_[row_].size();
  } else if (one_of(name, {"enter", "ctrl+m"})) {
    if (lines_.size() < kMaxLinesForEnter && (limit_ == 0 || length() < limit_)) {
      std::u32string tail = line.substr(column_);
      line.erase(column_);
      lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(row_ + 1), std::move(tail));
      ++row_;
      column_ = 0;
    }
  } else if (one_of(name, {"backspace", "ctrl+h"})) {
    if (column_ > 0) {
      line.erase(--column_, 1);
    } else {
      join_previous();
    }
  } else if (one_of(name, {"delete", "ctrl+d"})) {
    if (column_ < line.size()) line.erase(column_, 1);
    if (column_ >= lines_[row_].size()) join_next();
  } else if (name == "ctrl+k") {
    if (column_ < line.size()) {
      line.erase(column_);
    } else {
      join_next();
    }
  } else if (name == "ctrl+u") {
    if (column_ > 0) {
      line.erase(0, column_);
      column_ = 0;
    } else {
      join_previous();
    }
  } else if (one_of(name, {"alt+backspace", "ctrl+w"})) {
    if (column_ > 0) {
      std::size_t from = column_;
      while (from > 0 && space(line[from - 1])) --from;
      while (from > 0 && !space(line[from - 1])) --from;
      line.erase(from, column_ - from);
      column_ = from;
    } else {
      join_previous();
    }
  } else if (one_of(name, {"alt+d", "alt+delete"})) {
    if (column_ < line.size()) {
      std::size_t to = column_;
      while (to < line.size() && space(line[to])) ++to;
      while (to < line.size() && !space(line[to])) ++to;
      line.erase(column_, to - column_);
    } else {
      join_next();
    }
  } else if (one_of(name, {"alt+b", "alt+left"})) {
    word_left();
  } else if (one_of(name, {"alt+f", "alt+right"})) {
    word_right();
  } else if (name == "alt+u") {
    change_word(0);
  } else if (name == "alt+l") {
    change_word(1);
  } else if (name == "alt+c") {
    change_word(2);
  } else if (name == "ctrl+t") {
    if (line.size() >= 2 && column_ > 0) {
      if (column_ == line.size()) --column_;
      std::swap(line[column_ - 1], line[column_]);
      if (column_ < line.size()) ++column_;
    }
  } else if (name != "ctrl+v") {
    insert(key.runes);
  }
  return row_ != row_before || column_ != column_before;
}

std::vector<std::string> nonempty_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = trim_unicode_space(text.substr(start, end - start));
    if (!piece.empty()) out.emplace_back(piece);
    start = end + 1;
  }
  return out;
}

}  // namespace quillbox::platform::tui
