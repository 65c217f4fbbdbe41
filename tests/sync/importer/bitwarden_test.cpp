#include "sync/importer/bitwarden.hpp"

#include <gtest/gtest.h>

#include "json/go_json.hpp"
#include "sync/importer/import_test_util.hpp"
#include "testing/testing.hpp"

namespace quillbox::sync {
namespace {

using test::field_text;
using test::notices_text;
using test::totp_text;

TEST(BitwardenImport, ConvertsLoginsAndCards) {
  auto entries =
      parse_bitwarden_export(quillbox::test::read_fixture("import/bitwarden/export.json"));
  ASSERT_TRUE(entries.has_value()) << entries.error().text();
  std::vector<std::string> paths;
  for (const auto& e : *entries) paths.push_back(e.path);
  ASSERT_EQ(paths, (std::vector<std::string>{"Work/Mail/My-Login", "a-b", "Bare-card", ""}));

  const ImportedEntry& login = (*entries)[0];
  EXPECT_EQ(field_text(login, "username"), "alice");
  EXPECT_EQ(field_text(login, "password"), "s3cret");
  EXPECT_EQ(field_text(login, "Password"), "second");
  EXPECT_EQ(field_text(login, "PIN"), "1234");
  EXPECT_EQ(field_text(login, "url"), "");
  EXPECT_EQ(json::to_go_json_string(*login.fields.find("urls")), R"(["https://b.example"])");
  EXPECT_EQ(field_text(login, "notes"), "");
  EXPECT_EQ(totp_text(login), "SHA1/6/30/JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP");
  EXPECT_EQ(notices_text(login),
            "totp: invalid TOTP secret: TOTP secret too short: minimum 16 bytes required (26 "
            "base32 characters)");
  EXPECT_FALSE(login.secret_type.has_value());
  EXPECT_EQ(login.fields.size(), 8u);

  const ImportedEntry& card = (*entries)[1];
  EXPECT_EQ(card.secret_type, "payment");
  EXPECT_EQ(field_text(card, "card_number"), "4111111111111111");
  EXPECT_EQ(field_text(card, "cardholder"), "Alice B");
  EXPECT_EQ(field_text(card, "expiry_month"), "5");
  EXPECT_EQ(field_text(card, "expiry_year"), "2027");
  EXPECT_EQ(field_text(card, "cvc"), "999");
  EXPECT_EQ(field_text(card, "subtype"), "card");
  EXPECT_EQ(field_text(card, "totp"), "kept as text");
  EXPECT_EQ(field_text(card, "notes"), "<absent>");
  EXPECT_EQ(field_text(card, "brand"), "<absent>");

  const ImportedEntry& bare = (*entries)[2];
  EXPECT_EQ(field_text(bare, "card_number"), "");
  EXPECT_EQ(bare.fields.size(), 6u);
  EXPECT_EQ(field_text((*entries)[3], "username"), "nameless");
}

TEST(BitwardenImport, DecodingFailures) {
  struct Case {
    std::string_view data;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "parse bitwarden export: EOF"},
      {" \r\n\t", "parse bitwarden export: EOF"},
      {R"({"items":[{)", "parse bitwarden export: unexpected EOF"},
      {"\xEF\xBB\xBF{}",
       "parse bitwarden export: invalid character '\xC3\xAF' looking for beginning of value"},
      {R"({"items":[{"type":"1"}]})",
       "parse bitwarden export: json: cannot unmarshal string into Go struct field "
       "bitwardenItem.items.type of type int"},
      {R"({"items":[{"login":{"uris":[{"uri":1}]}}]})",
       "parse bitwarden export: json: cannot unmarshal number into Go struct field "
       "bitwardenURI.items.login.uris.uri of type string"},
      {"[]",
       "parse bitwarden export: json: cannot unmarshal array into Go value of type "
       "importer.bitwardenExport"},
  };
  for (const Case& c : cases) {
    auto entries = parse_bitwarden_export(c.data);
    ASSERT_FALSE(entries.has_value()) << c.data;
    EXPECT_EQ(entries.error().kind, ImportError::Kind::kMessage);
    EXPECT_EQ(wrap_import_parse_error(entries.error()),
              "parse import source: " + std::string(c.error));
  }
  auto none = parse_bitwarden_export(R"({"folders":[]} not json)");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace quillbox::sync
