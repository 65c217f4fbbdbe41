#include "platform/qr_code.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testing/qr_image.hpp"

namespace quillbox::platform {
namespace {

std::size_t characters(const std::string& line) {
  std::size_t count = 0;
  for (unsigned char c : line) count += (c & 0xC0U) != 0x80U ? 1 : 0;
  return count;
}

TEST(QrCode, DrawingDecodesToThePayload) {
  // A short text, one with JSON punctuation and non-ASCII bytes, and one that needs a large
  // version: the drawing must read back byte for byte.
  const std::string payloads[] = {
      "x",
      R"({"host":"192.168.1.20","port":8443,"code":"AB\"C\\d","fingerprint":"f0:e1"})",
      std::string(600, 'q') + "end",
  };
  for (const std::string& payload : payloads) {
    auto code = encode_qr_code(payload);
    ASSERT_TRUE(code.has_value()) << code.error();
    EXPECT_EQ(code->size() % 2, 1);
    EXPECT_EQ(test::decode_half_block_qr(draw_qr_half_blocks(*code)), payload);
  }
}

TEST(QrCode, SmallestVersionAtLevelM) {
  // Version 1 at level M holds 14 bytes; one byte more needs version 2 (25 modules).
  auto fits = encode_qr_code(std::string(14, 'a'));
  auto spills = encode_qr_code(std::string(15, 'a'));
  ASSERT_TRUE(fits.has_value() && spills.has_value());
  EXPECT_EQ(fits->size(), 21);
  EXPECT_EQ(spills->size(), 25);
}

TEST(QrCode, DrawingHasItsQuietZoneAndEvenLines) {
  auto code = encode_qr_code("quiet zone");
  ASSERT_TRUE(code.has_value());
  const int m = code->size();
  const auto lines = draw_qr_half_blocks(*code);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>((m + 9) / 2));
  const std::string blank(static_cast<std::size_t>(m + 8), ' ');
  for (const std::string& line : lines)
    EXPECT_EQ(characters(line), static_cast<std::size_t>(m + 8));
  EXPECT_EQ(lines[0], blank);
  EXPECT_EQ(lines[1], blank);
  EXPECT_EQ(lines[lines.size() - 2], blank);
  EXPECT_EQ(lines.back(), blank);
  // The top-left finder pattern starts four modules in: its first two rows are dark at its
  // left edge, a full block in column 4 of the third line.
  EXPECT_EQ(lines[2].substr(0, 4), "    ");
  EXPECT_TRUE(lines[2].substr(4).starts_with("\u2588"));
}

TEST(QrCode, TooLargeIsTheEncodersError) {
  auto code = encode_qr_code(std::string(3000, 'z'));
  ASSERT_FALSE(code.has_value());
  EXPECT_EQ(code.error(), "input data is too large");
}

}  // namespace
}  // namespace quillbox::platform
