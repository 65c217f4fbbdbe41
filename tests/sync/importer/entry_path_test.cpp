#include "sync/importer/entry_path.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "testing/testing.hpp"

namespace quillbox::sync {
namespace {

TEST(EntryPath, Validation) {
  struct Case {
    std::string_view path;
    std::string_view error;  // empty: valid
  };
  const Case cases[] = {
      {" a/b\t", ""},
      {"a\\b", ""},
      {"a\x7f"
       "b",
       ""},
      {"caf\u00e9/x", ""},
      {"", R"(entry path "": invalid path: path is empty)"},
      {" \u00a0 ", R"(entry path "": invalid path: path is empty)"},
      {std::string_view("a\0\x01", 3),
       R"(entry path "a\x00\x01": invalid path: path contains null byte)"},
      {"a\tb", R"(entry path "a\tb": invalid path: path contains control character 0x09)"},
      {"/a", R"(entry path "/a": invalid path: path must be relative)"},
      {"\\a", R"(entry path "\\a": invalid path: path must be relative)"},
      {"../a", R"(entry path "../a": invalid path: path contains '..' segment)"},
      {"a/../b", R"(entry path "a/../b": invalid path: path contains '..' segment)"},
      {"a/./..", R"(entry path "a/./..": invalid path: path contains '..' segment)"},
      {"a//b", R"(entry path "a//b": invalid path: path contains empty segment (double slash))"},
      {"a/", R"(entry path "a/": invalid path: path contains empty segment (double slash))"},
      {"a/b/", R"(entry path "a/b/": invalid path: path contains empty segment (double slash))"},
      {"a/./b", R"(entry path "a/./b" contains invalid path segment ".")"},
      {".", R"(entry path "." contains invalid path segment ".")"},
      {"x\xff/./y", R"(entry path "x\xff/./y" contains invalid path segment ".")"},
  };
  for (const Case& c : cases) {
    auto checked = validate_entry_path(c.path);
    if (c.error.empty()) {
      EXPECT_TRUE(checked.has_value()) << c.path << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked.has_value()) << c.path;
      EXPECT_EQ(checked.error(), c.error) << c.path;
    }
  }
}

TEST(EntryPath, NativeFileExists) {
  quillbox::test::TempDir dir;
  std::filesystem::create_directories(dir / "entries" / "a\xff");
  quillbox::test::write_file(dir / "entries" / "a\xff" / "b.age", "x");
  std::filesystem::create_symlink(dir / "entries" / "a\xff" / "b.age", dir / "entries" / "l.age");
  std::string entries = (dir / "entries").string();
  EXPECT_TRUE(native_entry_file_exists("a\xff/b", entries));
  EXPECT_FALSE(native_entry_file_exists("l", entries));
  EXPECT_FALSE(native_entry_file_exists("a\xff", entries));  // a directory
  EXPECT_FALSE(native_entry_file_exists("missing", entries));
}

TEST(EntryPath, NonUtf8Refusals) {
  quillbox::test::TempDir dir;
  std::filesystem::create_directories(dir / "entries" / "kept");
  std::string vault = dir.path().string();
  EXPECT_EQ(reject_non_utf8_entry_path(vault, "a\xff", true),
            "cannot create entry a\xff: entry path is not valid UTF-8; the native store cannot "
            "pseudonymize such a path");

  // Whichever way the file system answers, the probe leaves nothing new behind.
  std::string text = reject_non_utf8_entry_path(vault, "kept/new\xff/x\xff", false);
  std::string accepted =
      "cannot create entry kept/new\xff/x\xff: entry path is not valid UTF-8 and this file system "
      "accepts such a name; the native store only persists UTF-8 entry paths";
  std::string refused_prefix = "cannot create entry kept/new\xff/x\xff: mkdir " + vault +
                               "/entries/kept/new\xff: illegal byte sequence: mkdir ";
  EXPECT_TRUE(text == accepted || text.rfind(refused_prefix, 0) == 0) << text;
  EXPECT_EQ(quillbox::test::names_in(dir / "entries"), (std::set<std::string>{"kept"}));
  EXPECT_TRUE(quillbox::test::names_in(dir / "entries" / "kept").empty());

  // A directory in the way of a segment: the mkdir fails and names it.
  quillbox::test::write_file(dir / "entries" / "file", "x");
  text = reject_non_utf8_entry_path(vault, "file/x\xff", false);
  std::string inner = "mkdir " + vault + "/entries/file: file exists";
  EXPECT_EQ(text, "cannot create entry file/x\xff: " + inner + ": " + inner);
}

TEST(EntryPath, CreateErrorText) {
  std::string text =
      create_entry_error_text("p", "open", "/v/p.age.tmp-1", IoError::from_errno(EILSEQ));
  EXPECT_EQ(text,
            "cannot create entry p: open /v/p.age.tmp-1: illegal byte sequence: open "
            "/v/p.age.tmp-1: illegal byte sequence");
  EXPECT_EQ(create_entry_error_text("p", "mkdir", "d", IoError::from_errno(EACCES)),
            "cannot create entry p: mkdir d: permission denied: mkdir d: permission denied");
}

}  // namespace
}  // namespace quillbox::sync
