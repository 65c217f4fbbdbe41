#include "sync/archive/archive.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "base/files.hpp"
#include "testing/archive_bytes.hpp"
#include "testing/fixed_environment.hpp"
#include "testing/testing.hpp"

namespace quillbox::sync {
namespace {

using test::gzip_of;
using test::tar_end;
using test::tar_member;

// The listing of archive bytes through a private copy, as the restore reads it.
Result<std::vector<ListedMember>, ArchiveError> list_bytes(std::string_view bytes) {
  test::TempDir dir;
  test::write_file(dir / "a.tar.gz", bytes);
  auto copy = create_private_archive_copy((dir / "a.tar.gz").string());
  if (!copy) return unexpected(copy.error());
  return list_checked_archive_members(copy->descriptor.get(), (dir / "a.tar.gz").string());
}

std::string list_error(std::string_view bytes) {
  auto listed = list_bytes(bytes);
  return listed ? "" : listed.error().text();
}

TEST(ArchiveChecks, MemberNamesMustBeCleanAndRelative) {
  struct Case {
    std::string name;
    std::string result;  // the cleaned name, or the refusal
  };
  const Case cases[] = {
      {"a/../b", "archive contains path traversal: a/../b"},
      {"./a", "archive contains path traversal: ./a"},
      {"a//b", "archive contains path traversal: a//b"},
      {"a/.", "archive contains path traversal: a/."},
      {"../x", "archive contains path traversal: ../x"},
      {"/etc/passwd", "archive contains absolute path: /etc/passwd"},
      {"C:x", "archive contains absolute path: C:x"},
      {"a\\b", "archive contains unsafe path: a\\b"},
      {".", "archive contains unsafe path: ."},
      {"", "archive contains unsafe path: "},
      {"dir/", "dir"},
      {"entries/a.age", "entries/a.age"},
  };
  for (const Case& c : cases) {
    auto checked = validate_archive_member_path(c.name);
    EXPECT_EQ(checked ? *checked : checked.error(), c.result) << c.name;
  }
  EXPECT_EQ(clean_path_lexically("/../x"), "/x");
  EXPECT_EQ(clean_path_lexically("../../a"), "../../a");
}

TEST(ArchiveChecks, ListingRefusesWhatCannotBeRestoredWithGoTexts) {
  const std::string file = tar_member({.name = "entries/a.age"}, "secret");
  const std::string gz = gzip_of(file + tar_end());
  std::string corrupt = gz;
  corrupt[10] = '\x07';  // a final block of the reserved type
  // The trailer is only read when the tar stream runs to the end of the gzip member.
  std::string bad_crc = gzip_of(file);
  bad_crc[bad_crc.size() - 6] = static_cast<char>(bad_crc[bad_crc.size() - 6] ^ 1);
  struct Case {
    const char* label;
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {"a good archive", gz, ""},
      {"empty file", "", "read gzip: EOF"},
      {"five bytes", "\x1f\x8b\x08\x00\x00", "read gzip: unexpected EOF"},
      {"not gzip", "PK\x03\x04 not a gzip file at all", "read gzip: gzip: invalid header"},
      {"truncated stream", gz.substr(0, gz.size() / 2), "read archive: unexpected EOF"},
      {"corrupt deflate", corrupt, "read archive: flate: corrupt input"},
      {"wrong checksum", bad_crc, "read archive: gzip: invalid checksum"},
      {"second member not gzip", gzip_of(file) + "PK\x03\x04 not gzip",
       "read archive: gzip: invalid header"},
      {"duplicate of a directory",
       gzip_of(tar_member({.name = "dir/", .typeflag = '5'}, "") +
               tar_member({.name = "dir"}, "x") + tar_end()),
       "archive contains duplicate member: dir"},
      {"symbolic link", gzip_of(tar_member({.name = "entries/l", .typeflag = '2'}, "") + tar_end()),
       "unsupported archive entry type: entries/l"},
      {"traversal", gzip_of(tar_member({.name = "../evil"}, "x") + tar_end()),
       "archive contains path traversal: ../evil"},
      {"negative mode",
       gzip_of(tar_member({.name = "d",
                           .typeflag = '5',
                           .raw_mode = std::string("\xff\xff\xff\xff\xff\xff\xff\xfe", 8)},
                          "") +
               tar_end()),
       "invalid negative mode in archive: d"},
      {"member over 1 GiB",
       gzip_of(test::tar_header({.name = "big", .raw_size = std::string("10000000001\0", 12)})),
       "archive entry big exceeds maximum file size of 1073741824 bytes"},
  };
  for (const Case& c : cases) EXPECT_EQ(list_error(c.bytes), c.error) << c.label;
  auto listed = list_bytes(gz);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(*listed, (std::vector<ListedMember>{{"entries/a.age", 6, false}}));
}

TEST(ArchiveChecks, TheScanBoundsTheMemberCount) {
  std::string many;
  const std::string header = tar_member({.name = "d", .typeflag = '5'}, "");
  for (int i = 0; i < 100001; ++i) many += header;
  test::TempDir dir;
  test::write_file(dir / "many.tar.gz", gzip_of(many + tar_end()));
  auto archive = open_archive_path((dir / "many.tar.gz").string());
  ASSERT_TRUE(archive.has_value());
  auto scanned = scan_archive_members(archive->get());
  ASSERT_FALSE(scanned.has_value());
  EXPECT_EQ(scanned.error().text(), "archive exceeds safety limits");
}

TEST(ArchiveChecks, ClassifiesRestoreMembers) {
  using V = RestoreMemberClass::Verdict;
  struct Case {
    bool with_config;
    bool with_secrets;
    std::string name;
    RestoreMemberClass verdict;
  };
  const Case cases[] = {
      {false, false, "config.yaml", {V::kNeedsOption, "config"}},
      {true, false, "config.yaml", {}},
      {false, false, "mcp-tokens.json", {V::kNeedsOption, "agent-tokens"}},
      {false, true, "mcp-tokens.json", {}},
      {false, false, "old.bak", {V::kRefused, "denied state (config-backup)"}},
      {false, false, "notes.txt", {V::kRefused, "not vault content"}},
      {false, false, "entries/a.age", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_restore_member(c.with_config, c.with_secrets, c.name), c.verdict) << c.name;
  }
}

TEST(ArchiveChecks, ThePrivateCopyIsUnnamedAndMatches) {
  test::TempDir dir;
  test::write_file(dir / "a", "archive bytes");
  test::FixedEnvironment env{{"TMPDIR", dir.path().string()}};
  auto copy = create_private_archive_copy((dir / "a").string(), env);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->size, 13u);
  EXPECT_EQ(copy->sha256.size(), 64u);
  EXPECT_EQ(test::names_in(dir.path()), (std::set<std::string>{"a"}));
  auto missing = create_private_archive_copy((dir / "none").string(), env);
  EXPECT_EQ(missing.error().text(),
            "open archive: open " + (dir / "none").string() + ": no such file or directory");
}

}  // namespace
}  // namespace quillbox::sync
