#include "base/unicode_space.hpp"

#include <gtest/gtest.h>

namespace quillbox {
namespace {

TEST(UnicodeSpace, WhiteSpaceProperty) {
  struct Case {
    char32_t cp;
    bool space;
  };
  const Case cases[] = {
      {' ', true},     {'\t', true},    {'\n', true},      {'\v', true},   {'\f', true},
      {'\r', true},    {0x85, true},    {0xA0, true},      {0x1680, true}, {0x2000, true},
      {0x200A, true},  {0x2028, true},  {0x2029, true},    {0x202F, true}, {0x205F, true},
      {0x3000, true},  {'a', false},    {0x00, false},     {0x1F, false},  {0x200B, false},
      {0x180E, false}, {0xFEFF, false}, {0x110000, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_unicode_space(c.cp), c.space) << std::hex << static_cast<unsigned>(c.cp);
  }
}

TEST(UnicodeSpace, TrimAndSplit) {
  EXPECT_EQ(trim_unicode_space("\u3000 a b\u00a0\n"), "a b");
  EXPECT_EQ(trim_unicode_space(" \t"), "");
  EXPECT_EQ(trim_unicode_space("\xff "), "\xff") << "bytes that are not UTF-8 are kept";
  EXPECT_EQ(split_unicode_space(" a\u2003bc \n d "),
            (std::vector<std::string_view>{"a", "bc", "d"}));
  EXPECT_TRUE(split_unicode_space("\u2029 ").empty());
}

}  // namespace
}  // namespace quillbox
