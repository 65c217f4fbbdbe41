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

// Every item of the export comes back: an entry for each type the vault can hold, and the
// others marked as skipped under their names.
TEST(BitwardenImport, AccountsForEveryItem) {
  auto entries =
      parse_bitwarden_export(quillbox::test::read_fixture("import/bitwarden/export.json"));
  ASSERT_TRUE(entries.has_value()) << entries.error().text();
  std::vector<std::string> paths;
  for (const auto& e : *entries)
    paths.push_back(e.path + (e.skipped ? " [" + *e.skipped + "]" : ""));
  ASSERT_EQ(paths,
            (std::vector<std::string>{"Work/Mail/My-Login", "A-note", "a-b", "Bare-card",
                                      "Identity", "Work/Mail/Deploy-key",
                                      "Future kind [Bitwarden item type 9 is not supported]",
                                      "No type [Bitwarden item type 0 is not supported]", ""}));

  const ImportedEntry& login = (*entries)[0];
  EXPECT_EQ(field_text(login, "username"), "alice");
  EXPECT_EQ(field_text(login, "password"), "s3cret");
  EXPECT_EQ(field_text(login, "Password"), "second");
  EXPECT_EQ(field_text(login, "PIN"), "1234");
  EXPECT_EQ(field_text(login, "url"), "");
  EXPECT_EQ(json::to_go_json_string(*login.fields.find("urls")), R"(["https://b.example"])");
  EXPECT_EQ(field_text(login, "notes"), "");
  EXPECT_EQ(json::to_go_json_string(*login.fields.find("totp")),
            R"({"account_name":"alice","algorithm":"SHA1","digits":6,"issuer":"Mail","period":30,)"
            R"("secret":"JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP"})");
  EXPECT_EQ(notices_text(login),
            "1 passkey(s): passkeys are not imported from Bitwarden exports | totp: invalid TOTP "
            "secret: TOTP secret too short: minimum 16 bytes required (26 base32 characters) | "
            "1 earlier password(s): password history is not imported | attachment \"scan.pdf\": "
            "Bitwarden JSON exports do not hold attachment data");
  EXPECT_FALSE(login.secret_type.has_value());
  EXPECT_EQ(login.fields.size(), 8u);

  const ImportedEntry& note = (*entries)[1];
  EXPECT_EQ(field_text(note, "notes"), "secure note text");
  EXPECT_EQ(note.fields.size(), 1u);

  const ImportedEntry& card = (*entries)[2];
  EXPECT_EQ(card.secret_type, "payment");
  EXPECT_EQ(field_text(card, "card_number"), "4111111111111111");
  EXPECT_EQ(field_text(card, "cardholder"), "Alice B");
  EXPECT_EQ(field_text(card, "expiry_month"), "5");
  EXPECT_EQ(field_text(card, "expiry_year"), "2027");
  EXPECT_EQ(field_text(card, "cvc"), "999");
  EXPECT_EQ(field_text(card, "subtype"), "card");
  EXPECT_EQ(field_text(card, "totp"), "kept as text");
  EXPECT_EQ(field_text(card, "notes"), "not carried");
  EXPECT_EQ(field_text(card, "brand"), "Visa");

  const ImportedEntry& bare = (*entries)[3];
  EXPECT_EQ(field_text(bare, "card_number"), "");
  EXPECT_EQ(bare.fields.size(), 6u);

  const ImportedEntry& identity = (*entries)[4];
  EXPECT_EQ(test::fields_json(identity),
            R"({"email":"a@example.invalid","first_name":"A","last_name":"B","notes":"id notes",)"
            R"("passport_number":"P1","subtype":"identity"})");

  const ImportedEntry& key = (*entries)[5];
  EXPECT_EQ(key.secret_type, "ssh_key");
  EXPECT_EQ(field_text(key, "private_key"),
            "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n");
  EXPECT_EQ(field_text(key, "public_key"), "ssh-ed25519 AAAA");
  EXPECT_EQ(field_text(key, "fingerprint"), "SHA256:abc");

  EXPECT_EQ(field_text((*entries)[8], "username"), "nameless");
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
