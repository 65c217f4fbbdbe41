#include "platform/tui/text_field.hpp"

#include <gtest/gtest.h>

namespace quillbox::platform::tui {
namespace {

KeyMessage key(std::string_view name) {
  bool named = name.size() > 1;
  return {std::string(name), named ? std::u32string() : characters_of(name)};
}

// Applies the keys (names; a text in brackets is typed as runes) and shows the value with the
// cursor as "|".
template <class Widget>
std::string after(Widget& widget, const std::vector<std::string>& keys) {
  widget.set_focused(true);
  for (const std::string& k : keys) {
    if (k.size() > 2 && k.front() == '[' && k.back() == ']') {
      std::string text = k.substr(1, k.size() - 2);
      widget.handle_key({text, characters_of(text)});
    } else {
      widget.handle_key(key(k));
    }
  }
  return "";
}

std::string shown(const TextInput& input) {
  std::u32string value = input.value();
  value.insert(input.cursor(), U"|");
  return utf8_of(value);
}

std::string shown(const TextArea& area) {
  std::string out;
  for (std::size_t i = 0; i < area.lines().size(); ++i) {
    std::u32string line = area.lines()[i];
    if (i == area.row()) line.insert(std::min(area.column(), line.size()), U"|");
    if (i > 0) out += "/";
    out += utf8_of(line);
  }
  return out;
}

TEST(TextInput, EditingKeys) {
  struct Case {
    std::vector<std::string> keys;
    std::string value;
    std::size_t limit = 0;
    bool masked = false;
  } const cases[] = {
      {{"[one two  ]", "ctrl+w"}, "one |"},
      {{"[one two]", "alt+b", "alt+b", "alt+d"}, "| two"},
      {{"[  one two]", "home", "alt+d"}, "| two"},
      {{"[one two]", "ctrl+left", "ctrl+k"}, "one |"},
      {{"[one two]", "left", "left", "ctrl+u"}, "|wo"},
      {{"[abc]", "home", "delete", "end", "backspace"}, "b|"},
      {{"[a\tb\nc]"}, "a b c|"},
      {{"[abc]", "tab", "enter", "up", "esc", "ctrl+x", "pgup"}, "abc|"},
      {{"[abcdef]"}, "abc|", 3},
      {{"[ab]", "[cdef]"}, "abc|", 3},
      {{"[one two]", "alt+b"}, "|one two", 0, true},
      {{"[one two]", "ctrl+w"}, "|", 0, true},
      {{"[h\xc3\xa9\xf0\x9f\x94\x91]", "left", "backspace"}, "h|\xf0\x9f\x94\x91"},
  };
  for (const Case& c : cases) {
    TextInput input("", c.limit, c.masked);
    after(input, c.keys);
    EXPECT_EQ(shown(input), c.value) << testing::PrintToString(c.keys);
  }
}

TEST(TextInput, Rendering) {
  TextInput input("min 12 characters", 0, true);
  EXPECT_EQ(input.render("*", "38;5;245", "\x1b[27m", true),
            "> \x1b[38;5;245mm\x1b[0m\x1b[38;5;245min 12 characters\x1b[0m");
  input.set_focused(true);
  EXPECT_EQ(input.render("*", "38;5;245", "\x1b[27m", false), "> \x1b[7mm\x1b[27min 12 characters");
  input.set_value("abc");
  input.handle_key(key("home"));
  input.handle_key(key("right"));
  EXPECT_EQ(input.render("*", "38;5;245", "\x1b[27m", true), "> *\x1b[7m*\x1b[27m*");
  EXPECT_EQ(input.secret_text().view(), "abc");
}

TEST(TextArea, EditingKeys) {
  struct Case {
    std::vector<std::string> keys;
    std::string lines;
    std::size_t limit = 0;
  } const cases[] = {
      {{"[ab]", "enter", "[cd]"}, "ab/cd|"},
      {{"[ab\r\ncd]", "up", "end", "delete"}, "ab/|cd"},  // CR LF: two line breaks
      {{"[ab\ncd]", "home", "backspace"}, "ab|cd"},
      {{"[ab\ncd]", "ctrl+home", "ctrl+k", "ctrl+k"}, "|cd"},
      {{"[ab\ncd]", "ctrl+end", "alt+b", "alt+b"}, "|ab/cd"},
      {{"[one two]", "home", "alt+u"}, "ONE| two"},
      {{"[one two]", "home", "alt+f", "alt+c"}, "one Two|"},
      {{"[ab]", "ctrl+t"}, "ba|"},
      {{"[a\tb]"}, "a    b|"},
      {{"[abcdef]"}, "abc|", 3},
      {{"[ab]", "enter", "[cd]"}, "ab/c|", 4},
  };
  for (const Case& c : cases) {
    TextArea area("", c.limit, 3);
    after(area, c.keys);
    EXPECT_EQ(shown(area), c.lines) << testing::PrintToString(c.keys);
  }
}

TEST(TextArea, EnterStopsAtNinetyNineLines) {
  TextArea area("", 0, 3);
  area.set_focused(true);
  for (int i = 0; i < 120; ++i) area.handle_key(key("enter"));
  EXPECT_EQ(area.lines().size(), 99u);
  EXPECT_EQ(area.first_visible(), 96u);
}

TEST(NonemptyLines, TrimsAndDropsEmptyOnes) {
  EXPECT_EQ(nonempty_lines("  age1x \n\n   \nage1y"), (std::vector<std::string>{"age1x", "age1y"}));
}

}  // namespace
}  // namespace quillbox::platform::tui
