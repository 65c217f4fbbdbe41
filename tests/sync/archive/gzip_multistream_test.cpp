#include "sync/archive/gzip_multistream.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "testing/archive_bytes.hpp"
#include "testing/testing.hpp"

namespace quillbox::sync {
namespace {

using test::gzip_member;
using test::gzip_of;
using test::GzipMember;

// What a whole read gives: the bytes, and the error text when it ended with one.
struct Outcome {
  std::string data;
  std::string error;
};

GzipMultistreamReader open_reader(const test::TempDir& dir, std::string_view bytes) {
  test::write_file(dir / "in.gz", bytes);
  int fd = ::open((dir / "in.gz").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  return GzipMultistreamReader(UniqueFd(fd, real_file_ops()));
}

Outcome read_all(std::string_view bytes, bool start = true, std::size_t chunk = 7) {
  test::TempDir dir;
  GzipMultistreamReader reader = open_reader(dir, bytes);
  Outcome outcome;
  if (start) {
    if (auto started = reader.start(); !started) {
      outcome.error = started.error().text();
      return outcome;
    }
  }
  std::string buffer(chunk, '\0');
  while (true) {
    auto got = reader.read(std::span(reinterpret_cast<std::uint8_t*>(buffer.data()), chunk));
    if (!got) {
      outcome.error = got.error().text();
      // The failure is repeated, not read on from.
      auto again = reader.read(std::span(reinterpret_cast<std::uint8_t*>(buffer.data()), chunk));
      EXPECT_FALSE(again.has_value());
      if (!again) {
        EXPECT_EQ(again.error().text(), outcome.error);
      }
      return outcome;
    }
    if (*got == 0) return outcome;
    outcome.data.append(buffer.data(), *got);
  }
}

TEST(GzipMultistream, ReadsGzipsOwnOutputAndConcatenatedMembers) {
  std::string big(100000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) % 251);
  test::TempDir dir;
  test::write_file(dir / "big", big);
  auto zipped = test::run_program({"gzip", "-c", (dir / "big").string()});
  ASSERT_EQ(zipped.exit_status, 0);
  EXPECT_EQ(read_all(zipped.out + zipped.out, true, 4096).data, big + big);
  // A name and a comment written by the real tool are skipped.
  auto named = test::run_program({"gzip", "-c", "-N", (dir / "big").string()});
  EXPECT_EQ(read_all(named.out).data, big);
  EXPECT_EQ(read_all(test::read_fixture("archive/multi.tar.gz"), true, 512).data.size(), 10240u);
}

TEST(GzipMultistream, FramingAndChecksumFailuresCarryGoTexts) {
  const std::string one = gzip_of("first member\n");
  const std::string header_only = gzip_member({.data = ""}).substr(0, 10);
  struct Case {
    const char* label;
    std::string bytes;
    std::string data;
    std::string error;
  };
  const Case cases[] = {
      {"clean end after a trailer", one, "first member\n", ""},
      {"second member only a header", one + header_only, "first member\n", "unexpected EOF"},
      {"ten bytes of garbage after a member", one + std::string(10, 'z'), "first member\n",
       "gzip: invalid header"},
      {"five bytes of garbage after a member", one + "zzzzz", "first member\n", "unexpected EOF"},
      {"empty file", "", "", "EOF"},
      {"wrong magic", std::string("\x1f\x8c\x08") + one.substr(3), "", "gzip: invalid header"},
      {"wrong method", std::string("\x1f\x8b\x07") + one.substr(3), "", "gzip: invalid header"},
      {"name of 511 bytes accepted", gzip_member({.data = "n", .name = std::string(511, 'a')}), "n",
       ""},
      {"name of 512 bytes without a zero",
       gzip_member({.data = "n", .name = std::string(512, 'a'), .unterminated_name = true}), "",
       "gzip: invalid header"},
      {"header checksum right", gzip_member({.data = "h", .header_crc = true}), "h", ""},
      {"header checksum wrong",
       gzip_member({.data = "h", .header_crc = true, .bad_header_crc = true}), "",
       "gzip: invalid header"},
      {"size differs", gzip_member({.data = "sized", .size_delta = 1}), "sized",
       "gzip: invalid checksum"},
      {"crc differs", gzip_member({.data = "crc", .crc_delta = 1}), "crc",
       "gzip: invalid checksum"},
      {"trailer cut", one.substr(0, one.size() - 3), "first member\n", "unexpected EOF"},
      {"deflate data cut", one.substr(0, 14), "", "unexpected EOF"},
      {"deflate data corrupt", one.substr(0, 10) + "\xff\xff\xff\xff" + one.substr(14), "",
       "corrupt deflate stream"},
  };
  for (const Case& c : cases) {
    Outcome outcome = read_all(c.bytes);
    EXPECT_EQ(outcome.data.substr(0, c.data.size()), c.data) << c.label;
    EXPECT_EQ(outcome.error, c.error) << c.label;
  }
}

TEST(GzipMultistream, WithoutStartTheFirstReadChecksTheHeaderAndEmptyReadsTouchNothing) {
  EXPECT_EQ(read_all("", false).error, "EOF");
  EXPECT_EQ(read_all(gzip_of("abc"), false).data, "abc");
  test::TempDir dir;
  GzipMultistreamReader reader = open_reader(dir, "not gzip at all");
  auto empty = reader.read({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, 0u);
}

TEST(GzipMultistream, TheSlotKeepsOnlyTheFirstFailure) {
  test::TempDir dir;
  GzipMultistreamReader reader = open_reader(dir, gzip_member({.data = "x", .crc_delta = 5}));
  GzipErrorSlot slot = make_gzip_error_slot();
  reader.record_errors_in(slot);
  std::uint8_t buffer[16];
  ASSERT_TRUE(reader.start().has_value());
  EXPECT_TRUE(reader.read(buffer).has_value());
  EXPECT_FALSE(reader.read(buffer).has_value());
  ASSERT_TRUE(slot->has_value());
  EXPECT_EQ((*slot)->fault, GzipFault::kInvalidChecksum);
  EXPECT_EQ((*slot)->kind, IoKind::kInvalidData);
}

}  // namespace
}  // namespace quillbox::sync
