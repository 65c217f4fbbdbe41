#include "base/secret.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

namespace quillbox {
namespace {

static_assert(!std::is_copy_constructible_v<SecretBytes>, "secrets are never copied implicitly");
static_assert(std::is_nothrow_move_constructible_v<SecretString>);

TEST(SecretBuffer, GrowsAndKeepsContents) {
  SecretString s;
  for (int i = 0; i < 100; ++i) s.push_back(static_cast<char>('a' + i % 26));
  ASSERT_EQ(s.size(), 100u);
  EXPECT_EQ(s.view().substr(0, 5), "abcde");
  s.append(std::string_view("XYZ"));
  EXPECT_EQ(s.view().substr(100), "XYZ");
}

TEST(SecretBuffer, ResizeZeroFillsAndShrinkWipesTail) {
  SecretBytes b(4);
  b[0] = 9;
  b.resize(2);
  b.resize(4);
  EXPECT_EQ(b[0], 9);
  EXPECT_EQ(b[2], 0) << "bytes past a shrink come back as zero";
}

TEST(SecretBuffer, MoveLeavesSourceEmptyAndCloneIsIndependent) {
  SecretString a(std::string_view("hunter2"));
  SecretString b = a.clone();
  b[0] = 'H';
  EXPECT_EQ(a.view(), "hunter2");
  SecretString c = std::move(a);
  EXPECT_TRUE(a.empty());  // NOLINT: moved-from state is specified
  EXPECT_EQ(c.view(), "hunter2");
  EXPECT_EQ(b.view(), "Hunter2");
}

TEST(SecretBuffer, WipeClearsMemory) {
  char bytes[8];
  std::memcpy(bytes, "secret!", 8);
  secure_wipe(bytes, sizeof bytes);
  for (char c : bytes) EXPECT_EQ(c, 0);
}

}  // namespace
}  // namespace quillbox
