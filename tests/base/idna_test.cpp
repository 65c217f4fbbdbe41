#include "base/idna.hpp"

#include <gtest/gtest.h>


namespace quillbox {
namespace {

TEST(Idna, UnicodeNamesTakeTheirAsciiForm) {
  struct Case {
    std::string_view input;
    std::string_view ascii;  // empty: refused
  };
  const Case cases[] = {
      {"b\xC3\xBC" "cher.example", "xn--bcher-kva.example"},
      {"B\xC3\x9C" "CHER.Example", "xn--bcher-kva.example"},  // case-folded
      {"fa\xC3\x9F.de", "xn--fa-hia.de"},                    // non-transitional: ß kept
      {"\xE4\xBE\x8B\xE3\x81\x88.\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88", "xn--r8jz45g.xn--zckzah"},
      {"already.ascii", "already.ascii"},
      {"\xFF.example", ""},           // not UTF-8
      {"a\xE2\x80\x8D" "b.example", ""},  // a joiner outside its context
      {std::string_view("a\0b", 3), ""},
  };
  for (const Case& c : cases) {
    auto ascii = domain_to_ascii(c.input);
    if (c.ascii.empty()) {
      ASSERT_FALSE(ascii) << c.input;
      EXPECT_FALSE(ascii.error().empty());
      continue;
    }
    ASSERT_TRUE(ascii) << c.input << ": " << ascii.error();
    EXPECT_EQ(*ascii, c.ascii);
  }
}

}  // namespace
}  // namespace quillbox
