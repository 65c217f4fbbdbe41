#include "base/unicode_case.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillbox {
namespace {

TEST(UnicodeCase, LowerCaseTextMapsEachCodePoint) {
  struct Case {
    std::string text;
    std::string lower;
  } const cases[] = {
      {"", ""},
      {"Work/AWS.Password", "work/aws.password"},
      {"@[`{~ 09", "@[`{~ 09"},  // the neighbours of the ASCII letters stay
      {"\xc3\x80\xc3\x89 St\xc3\x9f", "\xc3\xa0\xc3\xa9 st\xc3\x9f"},  // "ÀÉ Stß"
      {"\xce\xa3\xce\x91\xce\xa3", "\xcf\x83\xce\xb1\xcf\x83"},        // "ΣΑΣ": no final form
      {"\xc4\xb0X", "ix"},                                             // "İ" lowers to "i"
      {"A\xffZ\xe2\x82", "a\xffz\xe2\x82"},  // bytes that are not UTF-8 are kept as they are
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lower_case_text(c.text), c.lower) << c.text;
  }
  std::string ascii;
  std::string lowered;
  for (int c = 0; c < 0x80; ++c) {
    ascii.push_back(static_cast<char>(c));
    lowered.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  }
  EXPECT_EQ(lower_case_text(ascii), lowered);
}

}  // namespace
}  // namespace quillbox
