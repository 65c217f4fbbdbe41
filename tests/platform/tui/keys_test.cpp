#include "platform/tui/keys.hpp"

#include <gtest/gtest.h>

namespace quillbox::platform::tui {
namespace {

// The names of every key decoded from the bytes, the cut tail expired at the end.
std::string names(std::string_view bytes) {
  KeyDecoder decoder;
  std::vector<Key> keys = decoder.feed(bytes);
  for (const Key& key : decoder.expire()) keys.push_back(key);
  std::string out;
  for (const Key& key : keys) {
    if (!out.empty()) out += " | ";
    out += key_name(key);
  }
  return out;
}

TEST(KeyDecoder, DecodesTheSequencesTerminalsSend) {
  struct Case {
    std::string_view bytes;
    std::string_view keys;
  };
  const Case cases[] = {
      {"a", "a"},
      {"\r", "enter"},
      {"\n", "enter"},
      {"\t", "tab"},
      {"\x7f", "backspace"},
      {"\x08", "backspace"},
      {"\x03", "ctrl+c"},
      {"\x18", "ctrl+x"},
      {std::string_view("\0", 1), "unknown"},
      {"\x1b", "esc"},
      {"\x1b[A", "up"},
      {"\x1b[B", "down"},
      {"\x1b[C", "right"},
      {"\x1b[D", "left"},
      {"\x1bOA", "up"},
      {"\x1bOD", "left"},
      {"\x1bOM", "enter"},
      // Home and End as xterm, rxvt, the Linux console and the application keypad send them.
      {"\x1b[H", "home"},
      {"\x1b[F", "end"},
      {"\x1bOH", "home"},
      {"\x1bOF", "end"},
      {"\x1b[1~", "home"},
      {"\x1b[4~", "end"},
      {"\x1b[7~", "home"},
      {"\x1b[8~", "end"},
      {"\x1b[2~", "unknown"},
      {"\x1b[3~", "delete"},
      {"\x1b[5~", "pgup"},
      {"\x1b[6~", "pgdown"},
      {"\x1b[Z", "shift+tab"},
      {"\x1b[1;2D", "shift+left"},
      {"\x1b[1;3D", "alt+left"},
      {"\x1b[1;5C", "ctrl+right"},
      {"\x1b[1;5H", "ctrl+home"},
      {"\x1b[3;5~", "ctrl+delete"},
      {"\x1b[1;9A", "alt+up"},
      {"\x1bO5C", "ctrl+right"},
      // Alt as an ESC prefix.
      {"\x1bx", "alt+x"},
      {"\x1bX", "alt+X"},
      {"\x1b\x7f", "alt+backspace"},
      {"\x1b\x1b[A", "alt+up"},
      {"\x1b\x1b", "alt+esc"},
      {"\x1b\xc3\xa9", "alt+\xc3\xa9"},
      {"\x1b\x18", "ctrl+alt+x"},
      // UTF-8 assembled, invalid bytes replaced one by one.
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xe2\x82\xac", "\xe2\x82\xac"},
      {"\xf0\x9f\x94\x91", "\xf0\x9f\x94\x91"},
      {"\xff", "\xef\xbf\xbd"},
      {"\x80x", "\xef\xbf\xbd | x"},
      {"\xc0\xaf", "\xef\xbf\xbd | \xef\xbf\xbd"},
      {"\xed\xa0\x80", "\xef\xbf\xbd | \xef\xbf\xbd | \xef\xbf\xbd"},
      {"\xc2\x9b", "unknown"},
      // Function keys and private sequences are unknown, and what follows is decoded again.
      {"\x1bOP", "unknown"},
      {"\x1b[15~", "unknown"},
      {"\x1b[[A", "unknown"},
      {"\x1b[?1;2c", "unknown"},
      {"\x1b[200~x", "unknown | x"},
      // A sequence cut by a control byte or left unfinished.
      {"\x1b[1;5\x03", "unknown | ctrl+c"},
      {"\x1b[", "alt+["},
      {"\x1bO", "alt+O"},
      {"\x1b[1;5", "unknown"},
      {"\xe2\x82", "\xef\xbf\xbd"},
      {"ab\x1b[Ac", "a | b | up | c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(names(c.bytes), c.keys) << testing::PrintToString(std::string(c.bytes));
  }
}

TEST(KeyDecoder, WaitsForTheRestOfACutSequence) {
  KeyDecoder decoder;
  EXPECT_TRUE(decoder.feed("x\x1b").size() == 1);
  EXPECT_TRUE(decoder.pending());
  std::vector<Key> keys = decoder.feed("[1;");
  EXPECT_TRUE(keys.empty());
  keys = decoder.feed("5D");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(key_name(keys[0]), "ctrl+left");
  EXPECT_FALSE(decoder.pending());

  EXPECT_TRUE(decoder.feed("\xf0\x9f").empty());
  keys = decoder.feed("\x94\x91");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].ch, U'\U0001F511');
  EXPECT_TRUE(keys[0].plain_char());
}

TEST(KeyDecoder, NoiseNeverGrowsTheBuffer) {
  KeyDecoder decoder;
  std::string noise = "\x1b[" + std::string(1000, '1');
  std::vector<Key> keys = decoder.feed(noise);
  EXPECT_FALSE(keys.empty());
  EXPECT_EQ(key_name(keys.front()), "unknown");
  for (const Key& key : decoder.expire()) (void)key;
  EXPECT_FALSE(decoder.pending());
}

TEST(KeyName, ModifierPrefixes) {
  using Code = Key::Code;
  EXPECT_EQ(key_name({Code::kTab, 0, false, false, true}), "tab");
  EXPECT_EQ(key_name({Code::kBackTab, 0, true, true, true}), "shift+tab");
  EXPECT_EQ(key_name({Code::kLeft, 0, true, true, true}), "ctrl+alt+shift+left");
  EXPECT_EQ(key_name({Code::kChar, U'x', false, true, true}), "alt+x");
  EXPECT_EQ(key_name({Code::kUnknown, 0, true, false, false}), "unknown");
}

}  // namespace
}  // namespace quillbox::platform::tui
