#include "platform/tui/screen.hpp"

#include <gtest/gtest.h>

#include "base/display_width.hpp"
#include "testing/fixed_environment.hpp"

namespace quillbox::platform::tui {
namespace {

TEST(DisplayWidth, ColumnsOfText) {
  EXPECT_EQ(display_width("abc"), 3u);
  EXPECT_EQ(display_width("\xf0\x9f\x94\x91"), 2u);          // 🔑
  EXPECT_EQ(display_width("\xe2\x8f\xb1\xef\xb8\x8f"), 1u);  // ⏱️: the selector takes none
  EXPECT_EQ(display_width("\xe6\x97\xa5\xe6\x9c\xac"), 4u);  // 日本
  EXPECT_EQ(display_width("e\xcc\x81"), 1u);                 // e + combining acute
  EXPECT_EQ(display_width("\xff"), 1u);
}

TEST(FitToWidth, CutsAtTheColumnAndKeepsEscapes) {
  struct Case {
    std::string_view line;
    std::size_t width;
    std::string_view fitted;
  };
  const Case cases[] = {
      {"short", 10, "short"},
      {"exactly 10", 10, "exactly 10"},
      {"longer than ten", 10, "longer tha\x1b[0m"},
      {"\x1b[1;38;5;212mAdd New Entry\x1b[0m", 10, "\x1b[1;38;5;212mAdd New En\x1b[0m"},
      {"123456789\xf0\x9f\x94\x91", 10, "123456789\x1b[0m"},
      {"12345678\xf0\x9f\x94\x91", 10, "12345678\xf0\x9f\x94\x91"},
      {"a\tb\x07"
       "c",
       10, "abc"},
      {"a\xff"
       "b",
       10,
       "a\xef\xbf\xbd"
       "b"},
      {"anything", 0, "\x1b[0m"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit_to_width(c.line, c.width), c.fitted) << c.line;
  }
}

TEST(Styled, NoColorKeepsOnlyTheAttributes) {
  test::FixedEnvironment plain;
  test::FixedEnvironment no_colour{{"NO_COLOR", "1"}};
  test::FixedEnvironment empty{{"NO_COLOR", ""}};
  EXPECT_TRUE(colour_wanted(plain));
  EXPECT_FALSE(colour_wanted(no_colour));
  EXPECT_TRUE(colour_wanted(empty));

  EXPECT_EQ(styled("T", "1;38;5;212", true), "\x1b[1;38;5;212mT\x1b[0m");
  EXPECT_EQ(styled("T", "1;38;5;212", false), "\x1b[1mT\x1b[0m");
  EXPECT_EQ(styled("T", "38;5;240", false), "T");
  EXPECT_EQ(styled("T", "7", false), "\x1b[7mT\x1b[0m");
  EXPECT_EQ(styled("T", "1;38;2;1;2;3;4", false), "\x1b[1;4mT\x1b[0m");
  EXPECT_EQ(styled("T", "31;42;97", false), "T");
}

TEST(InlineFrame, RewritesChangedLinesAndAlwaysTheLast) {
  InlineFrame frame;
  EXPECT_EQ(frame.redraw({"a", "b", "c"}, 80), "\r\x1b[2Ka\r\n\x1b[2Kb\r\n\x1b[2Kc\x1b[J");
  // Unchanged lines are passed over, the last is rewritten so the cursor ends after it.
  EXPECT_EQ(frame.redraw({"a", "B", "c"}, 80), "\x1b[2A\r\r\n\x1b[2KB\r\n\x1b[2Kc\x1b[J");
  // One line fewer: the old last line goes with the clear to the end of the screen.
  EXPECT_EQ(frame.redraw({"a", "B"}, 80), "\x1b[2A\r\r\n\x1b[2KB\x1b[J");
  EXPECT_EQ(frame.redraw({"only"}, 80), "\x1b[1A\r\x1b[2Konly\x1b[J");
  EXPECT_EQ(frame.lines(), std::vector<std::string>{"only"});
}

TEST(ComposeFullScreen, OnePaintClearsWhatIsLeft) {
  EXPECT_EQ(compose_full_screen({"one", "two long", "three"}, 4, 2),
            "\x1b[Hone\x1b[K\r\ntwo \x1b[0m\x1b[K\x1b[J");
}

}  // namespace
}  // namespace quillbox::platform::tui
