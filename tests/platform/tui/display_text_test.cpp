#include "platform/tui/display_text.hpp"

#include <gtest/gtest.h>

namespace quillbox::platform::tui {
namespace {

TEST(SanitizeTerminalText, DropsWhatCouldDriveTheTerminal) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  } const cases[] = {
      {"plain and wide", "caf\u00e9 \u6f22\u5b57", "caf\u00e9 \u6f22\u5b57"},
      {"clear screen", "a\x1b[2Jb", "ab"},
      {"cursor move", "a\x1b[10;20Hb", "ab"},
      {"private mode", "a\x1b[?1049lb", "ab"},
      {"cut control sequence", "a\x1b[12;", "a"},
      {"title ended by BEL", "a\x1b]0;PWNED\x07z", "az"},
      {"title ended by ST", "a\x1b]2;PWNED\x1b\\z", "az"},
      {"cut title", "a\x1b]0;PWNED", "a"},
      {"other escape keeps what follows",
       "a\x1b"
       "cb",
       "acb"},
      {"escape at the end", "ab\x1b", "ab"},
      {"line breaks and tabs", "a\nb\r\nc\td", "a b  c d"},
      {"C0, DEL and C1", std::string("a\x01\x7f") + "\u0085\u009b" + "b", "ab"},
      {"invalid UTF-8",
       "a\xff"
       "b",
       "a\ufffdb"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_terminal_text(c.text), c.shown) << c.name;
}

}  // namespace
}  // namespace quillbox::platform::tui
