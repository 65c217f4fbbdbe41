#include "base/secret.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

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

// Large buffers live on storage of their own (aligned to huge pages): growing into it, across
// it and out of it keeps every byte, and moves hand it over whole.
TEST(SecretBuffer, LargeBuffersKeepTheirContentsAcrossGrowth) {
  auto pattern = [](std::size_t i) { return static_cast<std::uint8_t>(i * 7 + i / 4096); };
  struct Case {
    const char* name;
    std::size_t first;  // reserved first
    std::size_t total;  // then appended to, in steps
  } cases[] = {
      {"small growing into a large buffer", 1000, (std::size_t{3} << 20) + 5},
      {"large from the start", kHugePageBufferMin, kHugePageBufferMin + 1},
      {"just below the size that aligns", kHugePageBufferMin - 1, kHugePageSize + 3},
  };
  for (const Case& c : cases) {
    SecretBytes b;
    b.reserve(c.first);
    std::vector<std::uint8_t> step(65537);
    for (std::size_t at = 0; at < c.total;) {
      std::size_t n = std::min(step.size(), c.total - at);
      for (std::size_t i = 0; i < n; ++i) step[i] = pattern(at + i);
      b.append(step.data(), n);
      at += n;
    }
    SecretBytes moved = std::move(b);
    ASSERT_EQ(moved.size(), c.total) << c.name;
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < c.total; ++i) wrong += moved[i] != pattern(i);
    EXPECT_EQ(wrong, 0u) << c.name;
    moved.resize_for_overwrite(c.total * 2);
    EXPECT_EQ(moved.size(), c.total * 2) << c.name;
    moved.resize(3);
    EXPECT_EQ(moved.size(), 3u) << c.name;
  }
}

TEST(SecretBuffer, WipeClearsMemory) {
  char bytes[8];
  std::memcpy(bytes, "secret!", 8);
  secure_wipe(bytes, sizeof bytes);
  for (char c : bytes) EXPECT_EQ(c, 0);
}

}  // namespace
}  // namespace quillbox
