#include "sync/importer/cxf_import.hpp"

#include <gtest/gtest.h>

#include "json/go_json.hpp"
#include "sync/importer/import_test_util.hpp"
#include "testing/testing.hpp"

namespace quillbox::sync {
namespace {

using test::field_text;
using test::notices_text;
using test::totp_text;

std::string json_of(const ImportedEntry& entry, std::string_view name) {
  const json::JsonValue* value = entry.fields.find(name);
  return value == nullptr ? "<absent>" : json::to_go_json_string(*value);
}

TEST(CxfDocument, ConvertsItems) {
  auto entries = parse_cxf_document(quillbox::test::read_fixture("import/cxf/document.json"));
  ASSERT_TRUE(entries.has_value()) << entries.error().text();
  std::vector<std::string> paths;
  for (const auto& e : *entries) paths.push_back(e.path);
  ASSERT_EQ(paths, (std::vector<std::string>{"Work/Mail", "Work/Sub/Card", "A/Linked-twice",
                                             "B/C/Linked-twice", "Totp-only", "Notes", "Passkeys",
                                             "SSH", "SSH2", "Bad-totp", "Tags", "Other"}));
  const auto& e = *entries;

  EXPECT_EQ(field_text(e[0], "username"), "u");
  EXPECT_EQ(field_text(e[0], "password"), "p");
  EXPECT_EQ(json_of(e[0], "urls"), R"(["https://a"])");
  EXPECT_EQ(field_text(e[0], "url"), "https://a");
  EXPECT_FALSE(e[0].secret_type.has_value());

  EXPECT_EQ(json_of(e[1], "card_number"), R"("4111")");
  EXPECT_EQ(field_text(e[1], "cardholder"), "A B");
  EXPECT_EQ(field_text(e[1], "expiry_month"), "05");
  EXPECT_EQ(field_text(e[1], "expiry_year"), "2027");
  EXPECT_EQ(field_text(e[1], "cvc"), "123");
  EXPECT_EQ(field_text(e[1], "subtype"), "card");
  EXPECT_EQ(e[1].secret_type, "payment");

  for (int i : {2, 3}) {
    EXPECT_EQ(field_text(e[i], "username"), "x");
    EXPECT_EQ(field_text(e[i], "password"), "");
    EXPECT_EQ(json_of(e[i], "urls"), R"(["https://cred"])");
  }

  EXPECT_EQ(totp_text(e[4]), "SHA256/6/30/JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP");
  EXPECT_EQ(field_text(e[4], "url"), "<absent>");

  EXPECT_EQ(field_text(e[5], "notes"), "a\n\nb");
  EXPECT_EQ(notices_text(e[5]),
            R"(cxf: skipped credential type "address": not supported by Orvanel Vault)");

  EXPECT_EQ(json_of(e[6], "passkey"), R"({"credentialId":"P1","n":5,"type":"passkey"})");
  EXPECT_EQ(json_of(e[6], "passkeys"), R"([{"credentialId":"P1","n":5,"type":"passkey"},)"
                                       R"({"credentialId":"P2","n":0.0000001,"type":"passkey"},)"
                                       R"({"credentialId":"P3","n":2,"type":"passkey"}])");

  EXPECT_EQ(field_text(e[7], "private_key"),
            "-----BEGIN PRIVATE KEY-----\n"
            "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLi8w\n"
            "MTIzNDU2Nzg5Ojs8PT4/QEFCQ0RFRg==\n"
            "-----END PRIVATE KEY-----\n");
  EXPECT_EQ(e[7].secret_type, "ssh_key");
  EXPECT_EQ(field_text(e[8], "private_key"),
            "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n-----END OPENSSH PRIVATE KEY-----\n");

  EXPECT_EQ(notices_text(e[9]),
            "totp: empty TOTP secret | cxf: basic-auth: json: cannot unmarshal number into Go "
            "struct field cxfBasicAuth.password of type struct { Value string "
            "\"json:\\\"value\\\"\" }");
  EXPECT_EQ(field_text(e[9], "url"), "https://bad");
  EXPECT_EQ(field_text(e[9], "password"), "<absent>");

  EXPECT_EQ(json_of(e[10], "tags"), R"(["t1",""])");
  EXPECT_EQ(e[10].fields.size(), 1u);
  EXPECT_EQ(field_text(e[11], "username"), "o");
}

TEST(CxfDocument, CredentialDetails) {
  const std::string seed = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP";
  struct Case {
    std::string name;
    std::string credentials;  // the JSON array
    std::string field;
    std::string value;  // compact JSON of the field
    std::string notices;
  };
  const Case cases[] = {
      {"otpauth secret",
       R"([{"type":"totp","secret":"OTPAUTH://totp/x?secret=)" + seed +
           R"(&digits=8","digits":6}])",
       "totp", R"({"algorithm":"SHA1","digits":8,"period":30,"secret":")" + seed + R"("})", ""},
      {"totp failure",
       R"([{"type":"totp","secret":")" + seed + R"(","digits":7},{"type":"note","content":"n"}])",
       "totp", "<absent>",
       "totp: invalid TOTP configuration: invalid TOTP digits 7: must be 6 or 8"},
      {"totp decode failure", R"([{"type":"totp","period":"30"},{"type":"note","content":"n"}])",
       "totp", "<absent>",
       "cxf: totp: json: cannot unmarshal string into Go struct field cxfTOTP.period of type int"},
      {"expiry without dash", R"([{"type":"creditcard","expiryDate":"0527"}])", "expiry_month",
       R"("")", ""},
      {"key that is not base64", R"([{"type":"sshkey","privateKey":"not base64!"}])", "private_key",
       R"("not base64!")", ""},
      {"padded base64url key", R"([{"type":"sshkey","privateKey":"AQI="}])", "private_key",
       R"("-----BEGIN PRIVATE KEY-----\nAQI=\n-----END PRIVATE KEY-----\n")", ""},
      {"trailing bits refused", R"([{"type":"sshkey","privateKey":"AQJ"}])", "private_key",
       R"("AQJ")", ""},
      {"empty key", R"([{"type":"sshkey"},{"type":"note","content":"n"}])", "private_key",
       "<absent>", ""},
      {"later basic-auth wins",
       R"([{"type":"basic-auth","username":"a"},{"type":"basic-auth","password":"b"}])", "username",
       R"("")", ""},
      {"note joins only onto text",
       R"([{"type":"note","content":""},{"type":"note","content":"x"}])", "notes", R"("x")", ""},
  };
  for (const Case& c : cases) {
    std::string doc =
        R"({"accounts":[{"items":[{"title":"t","credentials":)" + c.credentials + "}]}]}";
    auto entries = parse_cxf_document(doc);
    ASSERT_TRUE(entries.has_value()) << c.name << ": " << entries.error().text();
    ASSERT_EQ(entries->size(), 1u) << c.name;
    EXPECT_EQ(json_of((*entries)[0], c.field), c.value) << c.name;
    EXPECT_EQ(notices_text((*entries)[0]), c.notices) << c.name;
  }
}

TEST(CxfDocument, DocumentErrors) {
  struct Case {
    std::string_view doc;
    std::string_view error;
  };
  const Case cases[] = {
      {R"({"version":"1","accounts":[]})",
       "parse CXF JSON document: json: cannot unmarshal string into Go struct field "
       "cxfExport.version of type importer.cxfVersion"},
      {"", "parse CXF JSON document: unexpected end of JSON input"},
      {"{} {}", "parse CXF JSON document: invalid character '{' after top-level value"},
  };
  for (const Case& c : cases) {
    auto entries = parse_cxf_document(c.doc);
    ASSERT_FALSE(entries.has_value()) << c.doc;
    EXPECT_EQ(entries.error().text(), c.error) << c.doc;
  }
  auto empty = parse_cxf_document(R"({"accounts":[{"items":[]}]})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace quillbox::sync
