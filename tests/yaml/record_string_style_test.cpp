#include "yaml/record_string_style.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillbox::yaml {
namespace {

TEST(RecordStringStyle, QuotesWhatWouldReadBackAsSomethingElse) {
  using S = RecordStringStyle;
  struct Case {
    std::string text;
    S style;
  };
  const Case cases[] = {
      {"line\n", S::kLiteral},
      {"a\nb", S::kLiteral},
      {"", S::kSingleQuoted},
      {"~", S::kSingleQuoted},
      {"NULL", S::kSingleQuoted},
      {"nULL", S::kAny},
      {"True", S::kSingleQuoted},
      {"yes", S::kAny},
      {"on", S::kAny},
      {"0", S::kSingleQuoted},
      {"7", S::kSingleQuoted},
      {"-12", S::kSingleQuoted},
      {"007", S::kSingleQuoted},
      {"-012", S::kSingleQuoted},
      {"0x1F", S::kSingleQuoted},
      {"+0b101", S::kSingleQuoted},
      {"-0o17", S::kSingleQuoted},
      {"0x+1", S::kAny},
      {"0xG", S::kAny},
      {"340282366920938463463374607431768211455", S::kSingleQuoted},  // 2^128 - 1
      {"340282366920938463463374607431768211456", S::kAny},
      {"-170141183460469231731687303715884105728", S::kSingleQuoted},  // -2^127
      {"-170141183460469231731687303715884105729", S::kAny},
      {"1e3", S::kSingleQuoted},
      {".5", S::kSingleQuoted},
      {"-1.5", S::kSingleQuoted},
      {"1.", S::kSingleQuoted},
      {"1e400", S::kAny},
      {"+-1.5", S::kAny},
      {".inf", S::kSingleQuoted},
      {"-.Inf", S::kSingleQuoted},
      {".NaN", S::kSingleQuoted},
      {"inf", S::kAny},
      {"nan", S::kAny},
      {"1e", S::kAny},
      {"work/aws", S::kAny},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(record_string_style(c.text), c.style) << c.text;
  }
}

}  // namespace
}  // namespace quillbox::yaml
