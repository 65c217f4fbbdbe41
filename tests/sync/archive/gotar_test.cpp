#include "sync/archive/gotar.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync/archive/gzip_multistream.hpp"
#include "testing/archive_bytes.hpp"
#include "testing/testing.hpp"

namespace quillbox::sync {
namespace {

using test::pax_record;
using test::tar_end;
using test::tar_header;
using test::tar_member;
using test::TarHeader;

class StringSource final : public ByteSource {
 public:
  explicit StringSource(std::string data) : data_(std::move(data)) {}
  Result<std::size_t, StreamError> read(std::span<std::uint8_t> out) override {
    std::size_t n = std::min(out.size(), data_.size() - pos_);
    std::copy_n(data_.data() + pos_, n, out.data());
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

struct Listed {
  std::string name;
  char type = 0;
  std::int64_t size = 0;
  std::string data;
  friend bool operator==(const Listed&, const Listed&) = default;
};

struct Walk {
  std::vector<Listed> members;
  std::string error;  // of next(), or of a data read as "data: ..."
};

Walk walk(GoTarReader& reader, bool read_data = true) {
  Walk out;
  while (true) {
    auto member = reader.next();
    if (!member) {
      out.error = member.error().text();
      // Every later call repeats the failure.
      auto again = reader.next();
      EXPECT_FALSE(again.has_value());
      return out;
    }
    if (!*member) return out;
    Listed listed{(*member)->name, (*member)->typeflag, (*member)->size, {}};
    if (read_data) {
      std::uint64_t limit = static_cast<std::uint64_t>(std::max<std::int64_t>(0, listed.size));
      std::uint8_t buffer[4096];
      while (true) {
        auto got = reader.read_with_byte_limit(limit, buffer);
        if (!got) {
          out.members.push_back(listed);
          out.error = "data: " + got.error().text();
          return out;
        }
        if (*got == 0) break;
        listed.data.append(reinterpret_cast<char*>(buffer), *got);
      }
    }
    out.members.push_back(std::move(listed));
  }
}

Walk walk_bytes(std::string bytes, bool read_data = true) {
  StringSource source(std::move(bytes));
  GoTarReader reader(source);
  return walk(reader, read_data);
}

Walk walk_fixture(std::string_view name) {
  int fd = ::open(test::fixture_path(name).c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  GzipMultistreamReader gzip{UniqueFd(fd, real_file_ops())};
  EXPECT_TRUE(gzip.start().has_value());
  GoTarReader reader(gzip);
  return walk(reader);
}

TEST(GoTar, ReadsGnuTarArchivesOfEachFormat) {
  const std::string long_name = "dir/" + std::string(120, 'l');
  const std::vector<Listed> expected = {
      {"dir/", '5', 0, ""},
      {"dir/a.txt", '0', 6, "hello\n"},
      {long_name, '0', 0, ""},
      {"dir/sub/", '5', 0, ""},
      {"dir/sub/b.bin", '0', 700, std::string(700, 'x')},
  };
  for (const char* fixture : {"archive/gnu.tar.gz", "archive/pax.tar.gz", "archive/multi.tar.gz"}) {
    Walk w = walk_fixture(fixture);
    EXPECT_EQ(w.error, "") << fixture;
    EXPECT_EQ(w.members, expected) << fixture;
  }
}

TEST(GoTar, ExpandsSparseMembersOfEveryGnuEncoding) {
  std::string expanded(40000, '\0');
  expanded.replace(20000, 4, "DATA");
  for (const char* fixture : {"archive/sparse-gnu.tar.gz", "archive/sparse-0.0.tar.gz",
                              "archive/sparse-0.1.tar.gz", "archive/sparse-1.0.tar.gz"}) {
    Walk w = walk_fixture(fixture);
    EXPECT_EQ(w.error, "") << fixture;
    ASSERT_EQ(w.members.size(), 1u) << fixture;
    EXPECT_EQ(w.members[0].name, "sp") << fixture;
    EXPECT_EQ(w.members[0].size, 40000) << fixture;
    EXPECT_TRUE(w.members[0].data == expanded) << fixture;
  }
}

TEST(GoTar, EndsAndTruncationsAsGoReportsThem) {
  const std::string file = tar_member({.name = "f"}, "abc");
  const std::string zero(512, '\0');
  struct Case {
    const char* label;
    std::string bytes;
    std::size_t members;
    std::string error;
  };
  const Case cases[] = {
      {"empty input", "", 0, ""},
      {"no end blocks", file, 1, ""},
      {"cut inside the padding", file.substr(0, 600), 1, ""},
      {"one zero block then the end", file + zero, 1, ""},
      {"one zero block then a header", file + zero + file, 1, "archive/tar: invalid tar header"},
      {"one zero block then a partial block", file + zero + "abc", 1, "unexpected EOF"},
      {"cut inside a header", file + file.substr(0, 100), 1, "unexpected EOF"},
      {"cut inside the data", file.substr(0, 514), 1, "data: unexpected EOF"},
      {"bad checksum", tar_header({.name = "f", .bad_checksum = true}), 0,
       "archive/tar: invalid tar header"},
      {"signed checksum", tar_member({.name = "\xe9t\xe9", .signed_checksum = true}, "x"), 1, ""},
  };
  for (const Case& c : cases) {
    Walk w = walk_bytes(c.bytes + (c.error.empty() && c.members > 1 ? tar_end() : ""));
    EXPECT_EQ(w.members.size(), c.members) << c.label;
    EXPECT_EQ(w.error, c.error) << c.label;
  }
  // A failed data read is reported again by the next step instead of reading on.
  StringSource source(file.substr(0, 514));
  GoTarReader reader(source);
  ASSERT_TRUE(reader.next().has_value());
  std::uint64_t limit = 3;
  std::uint8_t buffer[8];
  EXPECT_EQ(*reader.read_with_byte_limit(limit, buffer), 2u);
  EXPECT_FALSE(reader.read_with_byte_limit(limit, buffer).has_value());
  EXPECT_EQ(reader.next().error().text(), "unexpected EOF");
}

TEST(GoTar, NumericFieldsFollowGoRules) {
  const std::string negative_base256 = std::string("\xff", 1) + std::string(11, '\xff');
  struct Case {
    const char* label;
    TarHeader header;
    std::int64_t size;
    std::string error;
  };
  const Case cases[] = {
      {"eleven octal sevens",
       {.name = "d", .typeflag = '5', .raw_size = std::string("77777777777\0", 12)},
       8589934591,
       ""},
      {"negative base-256 size on a file",
       {.name = "f", .raw_size = negative_base256},
       0,
       "archive/tar: invalid tar header"},
      {"negative base-256 size on a directory",
       {.name = "d", .typeflag = '5', .raw_size = negative_base256},
       -1,
       ""},
      {"inner space in a number",
       {.name = "f", .raw_size = std::string("00 00000001\0", 12)},
       0,
       "archive/tar: invalid tar header"},
      {"padded with spaces",
       {.name = "d", .typeflag = '5', .raw_size = std::string("  17  \0\0\0\0\0\0", 12)},
       15,
       ""},
      {"negative base-256 mode kept",
       {.name = "d",
        .typeflag = '5',
        .raw_mode = std::string("\xff\xff\xff\xff\xff\xff\xff\xfe", 8)},
       0,
       ""},
  };
  for (const Case& c : cases) {
    Walk w = walk_bytes(tar_header(c.header) + tar_end(), false);
    EXPECT_EQ(w.error, c.error) << c.label;
    if (c.error.empty()) {
      ASSERT_EQ(w.members.size(), 1u) << c.label;
      EXPECT_EQ(w.members[0].size, c.size) << c.label;
    }
  }
  auto mode = parse_tar_numeric(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>("\xff\xff\xff\xff\xff\xff\xff\xfe"), 8));
  EXPECT_EQ(mode, -2);
}

TEST(GoTar, PaxRecordsAndLongNames) {
  auto pax = [](std::string records) {
    return tar_member({.name = "PaxHeaders/x", .typeflag = 'x'}, records);
  };
  auto longname = [](std::string name) {
    return tar_member({.name = "././@LongLink", .typeflag = 'L'}, name + std::string(1, '\0'));
  };
  const std::string file = tar_member({.name = "short"}, "abc");
  struct Case {
    const char* label;
    std::string bytes;
    std::string name;
    std::int64_t size;
    std::string error;
  };
  const Case cases[] = {
      {"path replaces the name", pax(pax_record("path", "from/pax")) + file, "from/pax", 3, ""},
      {"size replaces the size",
       pax(pax_record("size", "2")) + tar_header({.name = "s", .size = 3}) + test::tar_padded("ab"),
       "s", 2, ""},
      {"long name wins over path", pax(pax_record("path", "p")) + longname("long/name") + file,
       "long/name", 3, ""},
      {"empty value skipped", pax("5 a=\n") + file, "short", 3, ""},
      {"length below five", pax("4 a=\n") + file, "", 0, "archive/tar: invalid tar header"},
      {"length past the data", pax("99 a=b\n") + file, "", 0, "archive/tar: invalid tar header"},
      {"no newline", pax("6 a=bc") + file, "", 0, "archive/tar: invalid tar header"},
      {"no equals", pax("6 abc\n") + file, "", 0, "archive/tar: invalid tar header"},
      {"empty key", pax("6 =bc\n") + file, "", 0, "archive/tar: invalid tar header"},
      {"nul in path", pax(pax_record("path", std::string("a\0b", 3))) + file, "", 0,
       "archive/tar: invalid tar header"},
      {"bad mtime", pax(pax_record("mtime", "1.5x")) + file, "", 0,
       "archive/tar: invalid tar header"},
      {"pax header of exactly 1 MiB",
       pax(pax_record("comment", std::string(1048576 - 17, 'c'))) + file, "short", 3, ""},
      {"pax header above 1 MiB", pax(pax_record("comment", std::string(1048577 - 17, 'c'))) + file,
       "", 0, "archive/tar: header field too long"},
  };
  for (const Case& c : cases) {
    Walk w = walk_bytes(c.bytes + tar_end());
    EXPECT_EQ(w.error, c.error) << c.label;
    if (c.error.empty()) {
      ASSERT_EQ(w.members.size(), 1u) << c.label;
      EXPECT_EQ(w.members[0].name, c.name) << c.label;
      EXPECT_EQ(w.members[0].size, c.size) << c.label;
    }
  }
  EXPECT_EQ(pax_record("comment", std::string(1048576 - 17, 'c')).size(), 1048576u);
}

TEST(GoTar, TypeFlagsAsReturned) {
  Walk w = walk_bytes(tar_member({.name = "d/", .typeflag = '\0'}, "") +
                      tar_member({.name = "f", .typeflag = '\0'}, "x") +
                      tar_member({.name = "g", .typeflag = 'g'}, pax_record("comment", "c")) +
                      tar_member({.name = "link", .typeflag = '2'}, "") + tar_end());
  EXPECT_EQ(w.error, "");
  std::string types;
  for (const Listed& l : w.members) types.push_back(l.type);
  EXPECT_EQ(types, "50g2");
}

TEST(GoTar, SparseMapsAreCheckedAsGoChecksThem) {
  auto sparse01 = [](std::string blocks, std::string map, std::string size, std::string data,
                     char type = '0', std::string extra = "") {
    std::string records =
        pax_record("GNU.sparse.major", "0") + pax_record("GNU.sparse.minor", "1") +
        pax_record("GNU.sparse.numblocks", blocks) + pax_record("GNU.sparse.map", map) +
        pax_record("GNU.sparse.size", size) + extra;
    return tar_member({.name = "x", .typeflag = 'x'}, records) +
           tar_member({.name = "s", .typeflag = type}, data) + tar_end();
  };
  struct Case {
    const char* label;
    std::string bytes;
    std::string data;
    std::string error;
  };
  const Case cases[] = {
      {"five stored bytes then a hole", sparse01("1", "0,5", "10", "abcde"),
       std::string("abcde") + std::string(5, '\0'), ""},
      {"touching fragments", sparse01("2", "0,5,5,5", "10", "abcdefghij"), "abcdefghij", ""},
      {"overlapping fragments", sparse01("2", "0,5,3,5", "10", "abcdefgh"), "",
       "archive/tar: invalid tar header"},
      {"three items for one block", sparse01("1", "0,5,1", "10", "abcde"), "",
       "archive/tar: invalid tar header"},
      {"no comma", sparse01("1", "05", "10", "abcde"), "", "archive/tar: invalid tar header"},
      {"directory with a map", sparse01("1", "0,5", "10", "", '5'), "",
       "archive/tar: invalid tar header"},
      {"stored data short", sparse01("1", "0,5", "10", "abc"), "abc",
       "data: archive/tar: sparse file references non-existent data"},
      // The read that reaches the logical end reports it; the next step repeats it.
      {"stored data long", sparse01("1", "0,5", "10", "abcdefg"),
       std::string("abcde") + std::string(5, '\0'),
       "archive/tar: sparse file contains unreferenced data"},
  };
  for (const Case& c : cases) {
    Walk w = walk_bytes(c.bytes);
    EXPECT_EQ(w.error, c.error) << c.label;
    if (!w.members.empty()) {
      EXPECT_EQ(w.members[0].data, c.data) << c.label;
    }
  }
  // An unknown version is read as a plain member.
  std::string unknown = pax_record("GNU.sparse.major", "2") + pax_record("GNU.sparse.map", "0,5");
  Walk plain = walk_bytes(tar_member({.name = "x", .typeflag = 'x'}, unknown) +
                          tar_member({.name = "s"}, "abcde") + tar_end());
  ASSERT_EQ(plain.members.size(), 1u);
  EXPECT_EQ(plain.members[0].data, "abcde");
  // A 1.0 map that never ends runs into the map limit.
  std::string records = pax_record("GNU.sparse.major", "1") + pax_record("GNU.sparse.minor", "0") +
                        pax_record("GNU.sparse.realsize", "10");
  std::string endless(2049 * 512, '1');
  Walk too_long = walk_bytes(tar_member({.name = "x", .typeflag = 'x'}, records) +
                             tar_member({.name = "s"}, endless) + tar_end());
  EXPECT_EQ(too_long.error, "archive/tar: sparse map too long");
  // The old GNU sparse type needs a GNU header.
  Walk not_gnu = walk_bytes(tar_member({.name = "s", .typeflag = 'S'}, "") + tar_end());
  EXPECT_EQ(not_gnu.error, "archive/tar: invalid tar header");
}

TEST(GoTar, HolesOfASparseMap) {
  SparseMap touching{{0, 5}, {5, 5}};
  EXPECT_TRUE(validate_sparse_entries(touching, 10));
  EXPECT_EQ(invert_sparse_entries(touching, 10), (SparseMap{{10, 0}}));
  EXPECT_EQ(invert_sparse_entries({{2, 3}, {7, 0}}, 9), (SparseMap{{0, 2}, {5, 4}}));
  EXPECT_FALSE(validate_sparse_entries({{0, 5}}, -1));
  EXPECT_FALSE(validate_sparse_entries({{0, 11}}, 10));
}

}  // namespace
}  // namespace quillbox::sync
