#include "sync/importer/onepux.hpp"

#include <gtest/gtest.h>

#include "json/go_json.hpp"
#include "sync/importer/import_test_util.hpp"
#include "testing/testing.hpp"

namespace quillbox::sync {
namespace {

using test::field_text;
using test::notices_text;
using test::totp_text;

TEST(OnePuxImport, ConvertsLoginItems) {
  auto entries = parse_1pux_export(quillbox::test::read_fixture("import/onepux/export.1pux"));
  ASSERT_TRUE(entries.has_value()) << entries.error().text();
  ASSERT_EQ(entries->size(), 2u);
  const ImportedEntry& mail = (*entries)[0];
  EXPECT_EQ(mail.path, "Mail / Work");
  EXPECT_EQ(field_text(mail, "username"), "alice");
  EXPECT_EQ(field_text(mail, "password"), "s3cret");
  EXPECT_EQ(field_text(mail, "url"), "https://one");
  EXPECT_EQ(field_text(mail, "notes"), "note text");
  EXPECT_EQ(json::to_go_json_string(*mail.fields.find("tags")), R"(["work","mail"])");
  EXPECT_EQ(totp_text(mail), "SHA1/6/30/JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP");
  EXPECT_FALSE(mail.notices.has_value());

  const ImportedEntry& plain = (*entries)[1];
  EXPECT_EQ(plain.path, "Plain");
  EXPECT_EQ(field_text(plain, "username"), "");
  EXPECT_EQ(json::to_go_json_string(*plain.fields.find("tags")), "[]");
  EXPECT_EQ(totp_text(plain), "<none>");
  EXPECT_EQ(notices_text(plain),
            "totp: invalid TOTP secret: TOTP secret too short: minimum 16 bytes required (26 "
            "base32 characters)");
}

TEST(OnePuxImport, ArchiveAndDocumentFailures) {
  struct Case {
    std::string fixture;
    std::string error;  // empty: the titles below
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"import/onepux/nested.1pux", "", {"A"}},
      {"import/onepux/missing.1pux", "export.json not found in 1pux zip", {}},
      {"import/onepux/two-values.1pux",
       "parse export.json: invalid character '{' after top-level value",
       {}},
      {"import/onepux/bad-crc.1pux", "read export.json: zip: checksum error", {}},
      {"import/onepux/bad-method.1pux",
       "open export.json: zip: unsupported compression algorithm",
       {}},
      {"import/cxf/document.json", "open 1pux zip: zip: not a valid zip file", {}},
  };
  for (const Case& c : cases) {
    auto entries = parse_1pux_export(quillbox::test::read_fixture(c.fixture));
    if (!c.error.empty()) {
      ASSERT_FALSE(entries.has_value()) << c.fixture;
      EXPECT_EQ(entries.error().text(), c.error) << c.fixture;
      continue;
    }
    ASSERT_TRUE(entries.has_value()) << c.fixture << ": " << entries.error().text();
    std::vector<std::string> paths;
    for (const auto& e : *entries) paths.push_back(e.path);
    EXPECT_EQ(paths, c.paths) << c.fixture;
  }
}

TEST(OnePuxImport, DocumentTypeErrors) {
  auto entries = parse_1pux_document(
      R"({"accounts":[{"vaults":[{"items":[{"categoryUuid":"001","trashed":"yes"}]}]}]})");
  ASSERT_FALSE(entries.has_value());
  EXPECT_EQ(entries.error().text(),
            "parse export.json: json: cannot unmarshal string into Go struct field "
            "onePUXItem.accounts.vaults.items.trashed of type bool");
  auto cut = parse_1pux_document(R"({"accounts":[)");
  EXPECT_EQ(cut.error().text(), "parse export.json: unexpected end of JSON input");
  auto bom = parse_1pux_document("\xEF\xBB\xBF{}");
  EXPECT_EQ(bom.error().text(),
            "parse export.json: invalid character '\xC3\xAF' looking for beginning of value");
}

TEST(ImportArchives, SizeLimitComesFirst) {
  std::string big(kImportSourceLimit, 'x');
  EXPECT_EQ(parse_1pux_export(big).error().text(),
            "import source exceeds maximum size of 104857600 bytes");
  big.pop_back();
  EXPECT_EQ(parse_1pux_export(big).error().text(), "open 1pux zip: zip: not a valid zip file");
}

}  // namespace
}  // namespace quillbox::sync
