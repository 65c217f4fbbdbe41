// The editing widgets of the terminal forms (the add form, the setup wizard): a one-line input
// and a multi-line area, edited by key names ("left", "ctrl+w", "alt+b") with the keys of a
// readline-like editor. Typed characters arrive as the runes of a key message; a paste comes as
// one message holding many. Neither widget draws or touches the terminal.
//
// Lengths and positions count characters (Unicode scalar values). The characters are wiped when
// a value is replaced and when a widget goes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.hpp"

namespace quillbox::platform::tui {

// What reaches a widget: the key's name (tui/keys key_name, or the typed text itself) and the
// characters it inserts (none for named keys and Control combinations).
struct KeyMessage {
  std::string name;
  std::u32string runes;
};

// Overwrites what a key message carried (typed text may be a secret).
void wipe_key_message(KeyMessage& key);

// The characters of text: invalid UTF-8 and U+FFFD dropped, CR and LF as `newline`, a tab as
// `tab`, other control characters (below U+0020, U+007F to U+009F) dropped.
std::u32string clean_characters(std::u32string_view text, std::u32string_view newline,
                                std::u32string_view tab);
std::u32string characters_of(std::string_view utf8);
std::string utf8_of(std::u32string_view chars);

class TextInput {
 public:
  TextInput() = default;
  TextInput(std::string placeholder, std::size_t limit, bool masked = false)
      : placeholder_(std::move(placeholder)), limit_(limit), masked_(masked) {}
  TextInput(const TextInput&) = delete;
  TextInput& operator=(const TextInput&) = delete;
  TextInput(TextInput&&) = default;
  TextInput& operator=(TextInput&&) = default;
  ~TextInput();

  // Replaces the value: cleaned (tabs and line breaks as spaces), cut to the limit; the cursor
  // goes to the end when it was at the start of an empty value or lies past the new end.
  void set_value(std::string_view text);
  // Applies one key; true when the cursor moved. Unknown names insert their runes (cut to the
  // room the limit leaves).
  bool handle_key(const KeyMessage& key);

  std::string text() const { return utf8_of(value_); }
  // The value as UTF-8 in a wiped buffer: for a password.
  SecretString secret_text() const;
  const std::u32string& value() const { return value_; }
  std::size_t cursor() const { return cursor_; }
  const std::string& placeholder() const { return placeholder_; }
  bool masked() const { return masked_; }
  bool focused() const { return focused_; }
  void set_focused(bool focused) { focused_ = focused; }
  bool empty() const { return value_.empty(); }

  // "> " and the value (one `mask` per character when masked), the cursor cell in reverse video
  // (ended by `reverse_end`) when focused, or the placeholder: its first character in reverse
  // video when focused, the rest styled `placeholder_codes`.
  std::string render(std::string_view mask, std::string_view placeholder_codes,
                     std::string_view reverse_end, bool colour) const;

 private:
  void insert(std::u32string_view runes);
  std::size_t word_left() const;
  std::size_t word_right() const;

  std::u32string value_;
  std::string placeholder_;
  std::size_t cursor_ = 0;
  std::size_t limit_ = 0;  // 0: none
  bool masked_ = false;
  bool focused_ = false;
};

class TextArea {
 public:
  TextArea() : lines_(1) {}
  TextArea(std::string placeholder, std::size_t limit, std::size_t height)
      : lines_(1), placeholder_(std::move(placeholder)), limit_(limit), height_(height) {}
  TextArea(const TextArea&) = delete;
  TextArea& operator=(const TextArea&) = delete;
  TextArea(TextArea&&) = default;
  TextArea& operator=(TextArea&&) = default;
  ~TextArea();

  void set_value(std::string_view text);
  // Applies one key; true when the row or the column changed.
  bool handle_key(const KeyMessage& key);

  // The lines joined with "\n".
  std::string text() const;
  bool empty() const { return lines_.size() == 1 && lines_[0].empty(); }
  const std::vector<std::u32string>& lines() const { return lines_; }
  std::size_t row() const { return row_; }
  std::size_t column() const { return column_; }
  std::size_t height() const { return height_; }
  const std::string& placeholder() const { return placeholder_; }
  bool focused() const { return focused_; }
  void set_focused(bool focused) { focused_ = focused; }
  // The first line shown when drawing `height` rows.
  std::size_t first_visible() const { return row_ + 1 < height_ ? 0 : row_ + 1 - height_; }

 private:
  std::size_t length() const;
  void insert(std::u32string_view runes);
  void join_next();
  void join_previous();
  void word_left();
  void word_right();
  void change_word(int how);

  std::vector<std::u32string> lines_;
  std::string placeholder_;
  std::size_t row_ = 0;
  std::size_t column_ = 0;
  std::size_t limit_ = 0;  // 0: none; a line break counts as one character
  std::size_t height_ = 1;
  bool focused_ = false;
};

// A text field's lines split at "\n", trimmed of white space, empty ones dropped.
std::vector<std::string> nonempty_lines(std::string_view text);

}  // namespace quillbox::platform::tui
