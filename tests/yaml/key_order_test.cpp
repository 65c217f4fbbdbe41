#include "yaml/key_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quillbox::yaml {
namespace {

TEST(GoYamlKeyOrder, OrdersPairs) {
  struct Case {
    std::string_view less;
    std::string_view greater;
  };
  const Case cases[] = {
      {"a2", "a10"},        {"x", "x1"},  // a proper prefix first
      {"B", "b"},                         // letters by scalar value
      {"a1", "a01"},                      // equal numbers: the shorter run first
      {"1a", "1_"},                       // after a digit the letter wins
      {"_", "a"},                         // after no digit the non-letter wins
      {"a_", "ab"},                       // the same after a letter
      {"a_", "a9"},                       // two non-letters compare as numbers: 0 against 9
      {"1_", "10"},                       // a zero continuing a number counts: 1 against 10
      {"a0_", "a00"},        // zeros after zeros do not: 0 against 0, the shorter run first
      {"x10", "x\u0662"},    // Arabic-Indic two is a digit worth U+0662 - U+0030
      {"\u00e9", "\u00ea"},  // letters beyond ASCII by scalar value
      {"a\xff", "ab"},       // an invalid byte is U+FFFD, not a letter
  };
  for (const Case& c : cases) {
    EXPECT_LT(go_yaml_key_cmp(c.less, c.greater), 0) << c.less << " < " << c.greater;
    EXPECT_GT(go_yaml_key_cmp(c.greater, c.less), 0) << c.greater << " > " << c.less;
  }
}

TEST(GoYamlKeyOrder, EqualTextsCompareEqual) {
  for (std::string_view text : {"", "agent1", "\u00e9t\u00e9"}) {
    EXPECT_EQ(go_yaml_key_cmp(text, text), 0) << text;
  }
}

TEST(GoYamlKeyOrder, SortsAgentNamesNaturally) {
  std::vector<std::string> keys = {"agent10", "b", "agent2", "B", "a01", "agent1", "a1", "_x"};
  std::stable_sort(keys.begin(), keys.end(), GoYamlKeyLess{});
  const std::vector<std::string> expected = {"_x",     "B",      "a1",      "a01",
                                             "agent1", "agent2", "agent10", "b"};
  EXPECT_EQ(keys, expected);
}

TEST(GoYamlKeyOrder, LetterAndDigitClasses) {
  EXPECT_TRUE(is_go_letter(U'a'));
  EXPECT_TRUE(is_go_letter(U'\u02b0'));  // Lm
  EXPECT_TRUE(is_go_letter(U'\u4e2d'));  // Lo
  EXPECT_FALSE(is_go_letter(U'_'));
  EXPECT_FALSE(is_go_letter(U'\u0301'));  // a combining mark
  EXPECT_TRUE(is_go_digit(U'7'));
  EXPECT_TRUE(is_go_digit(U'\u0663'));
  EXPECT_FALSE(is_go_digit(U'\u00b2'));  // superscript two is No, not Nd
}

}  // namespace
}  // namespace quillbox::yaml
