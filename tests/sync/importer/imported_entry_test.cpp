#include "sync/importer/imported_entry.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "sync/importer/import_helpers.hpp"
#include "sync/importer/import_test_util.hpp"

namespace quillbox::sync {
namespace {

TEST(ImportFormat, NamesAndErrors) {
  for (std::string_view name :
       {"cxf", "csv", "bitwarden", "1password", "pass", "apple", "chrome", "firefox"}) {
    auto format = parse_import_format_name(name);
    ASSERT_TRUE(format.has_value()) << name;
    EXPECT_EQ(import_format_name(*format), name);
  }
  for (std::string_view name : {"", "CSV", " csv", "json"}) {
    auto format = parse_import_format_name(name);
    ASSERT_FALSE(format.has_value()) << name;
    EXPECT_EQ(format.error().text(), "unsupported import format: " + std::string(name));
  }
  EXPECT_EQ(import_format_debug_name(ImportFormat::kOnePassword), "OnePassword");
}

TEST(ImportError, CommandTexts) {
  IoError missing = IoError::from_errno(ENOENT);
  struct Case {
    std::string text;
    std::string_view expected;
  };
  const Case cases[] = {
      {wrap_import_parse_error(ImportError::parse("parse bitwarden export: EOF")),
       "parse import source: parse bitwarden export: EOF"},
      {wrap_import_parse_error(ImportError::plain("open cxf zip: x")),
       "parse import source: open cxf zip: x"},
      {wrap_import_parse_error(ImportError::too_large(kImportSourceLimit)),
       "parse import source: import exceeds 104857600 bytes"},
      {wrap_import_parse_error(ImportError::unsupported_format("yaml")),
       "parse import source: unsupported import format: yaml"},
      {ImportError::parse("x").text(), "import parse failed: x"},
      {import_open_error("/tmp/a\xff.csv", missing),
       "open import source: open /tmp/a\uFFFD.csv: no such file or directory"},
      {import_stat_error("s", IoError::from_errno(EACCES)),
       "stat import source: stat s: permission denied"},
      {import_read_error(ImportFormat::kChrome, "s", IoError::from_errno(EISDIR)),
       "parse import source: read csv header: read s: is a directory"},
      {import_read_error(ImportFormat::kOnePassword, "s", IoError::from_errno(EIO)),
       "parse import source: read import source: read s: input/output error"},
      {import_read_error(ImportFormat::kBitwarden, "s", IoError::from_errno(ENAMETOOLONG)),
       "parse import source: parse bitwarden export: read s: file name too long"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(ImportHelpers, Paths) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case sanitized[] = {
      {" /Work/My Mail: Box?/ ", "Work/My-Mail-Box"},
      {"a..b", "a-b"},
      {"...", "-."},
      {"....", "--"},
      {"\"*<>|\\", ""},
      {"\u3000x y\u3000", "x-y"},
      {":/a", "/a"},  // removal happens after the slashes are trimmed
  };
  for (const Case& c : sanitized) EXPECT_EQ(sanitize_import_path(c.in), c.out) << c.in;
  EXPECT_EQ(sanitize_import_path_bytes(" a\xff b "), "a\xff-b");

  EXPECT_EQ(join_import_path(" /Work/ ", "Mail"), "Work/Mail");
  EXPECT_EQ(join_import_path("", "Mail"), "Mail");
  EXPECT_EQ(join_import_path("Work", ""), "Work");
  EXPECT_EQ(join_import_path("//", " x "), " x ");
}

TEST(ImportHelpers, BytesAndText) {
  EXPECT_EQ(bytes_to_text_lossy("\xE2\x82"
                                "A"),
            "\uFFFD\uFFFDA");
  EXPECT_EQ(bytes_to_text_lossy("ok \u00e9"), "ok \u00e9");
  EXPECT_EQ(trim_space_bytes("\u00a0 a b\t\n"), "a b");
  EXPECT_EQ(trim_space_bytes(" \xff a \xff "), "\xff a \xff");
  EXPECT_EQ(trim_space_bytes("\u2028"), "");
  EXPECT_EQ(go_to_upper("sha256\u00df\u00e9\xff"), "SHA256\u00df\u00c9\uFFFD");
  EXPECT_EQ(go_to_lower("Basic-AUTH\u212a"), "basic-authk");

  ImportedEntry entry;
  set_imported_field_bytes(entry, "password", "p\xffw");
  EXPECT_EQ(test::field_text(entry, "password"), "p\uFFFDw");
  EXPECT_EQ(entry.raw_field_lengths.at("password"), 3u);
  set_imported_field_bytes(entry, "password", "fine");
  EXPECT_EQ(entry.raw_field_lengths.count("password"), 0u);

  set_imported_path_bytes(entry, "a/\xff");
  EXPECT_EQ(entry.path, "a/\uFFFD");
  EXPECT_EQ(entry.raw_path, "a/\xff");
  set_imported_path_bytes(entry, "a/b");
  EXPECT_FALSE(entry.raw_path.has_value());
}

TEST(ImportHelpers, GoStyleIoErrors) {
  EXPECT_EQ(go_style_io_error_text(IoError::from_errno(EEXIST)), "file exists");
  EXPECT_EQ(go_style_io_error_text(IoError::from_errno(ENOTDIR)), "not a directory");
  EXPECT_EQ(go_style_io_error_text(IoError::from_errno(EPERM)), "permission denied");
  EXPECT_EQ(go_style_io_error_text(IoError::from_errno(ELOOP)),
            "too many levels of symbolic links");
  EXPECT_EQ(go_style_io_error_text(IoError::with_message("Own Text")), "Own Text");
  EXPECT_EQ(go_style_io_error_text(IoError::with_message("Broken Pipe (os error 32)")),
            "broken pipe");
}

}  // namespace
}  // namespace quillbox::sync
