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
  for (const auto& e : *entries) paths.push_back(e.path + (e.skipped ? " [skipped]" : ""));
  // An item of nothing the vault holds is skipped by name; one placed by a collection without a
  // name is not placed again at the top level.
  ASSERT_EQ(paths,
            (std::vector<std::string>{"Work/Mail", "Work/Sub/Card", "Only address [skipped]",
                                      "A/Linked-twice", "B/C/Linked-twice", "Totp-only", "Notes",
                                      "Passkeys", "SSH", "SSH2", "Bad-totp", "", "Tags", "Other"}));
  const auto& e = *entries;

  EXPECT_EQ(field_text(e[0], "username"), "u");
  EXPECT_EQ(field_text(e[0], "password"), "p");
  EXPECT_EQ(json_of(e[0], "urls"), "<absent>");  // one URL is "url" alone
  EXPECT_EQ(field_text(e[0], "url"), "https://a");
  EXPECT_FALSE(e[0].secret_type.has_value());

  EXPECT_EQ(json_of(e[1], "card_number"), R"("4111")");
  EXPECT_EQ(field_text(e[1], "cardholder"), "A B");
  EXPECT_EQ(field_text(e[1], "expiry_month"), "05");
  EXPECT_EQ(field_text(e[1], "expiry_year"), "2027");
  EXPECT_EQ(field_text(e[1], "cvc"), "123");
  EXPECT_EQ(field_text(e[1], "subtype"), "card");
  EXPECT_EQ(e[1].secret_type, "payment");

  for (int i : {3, 4}) {
    EXPECT_EQ(field_text(e[i], "username"), "x");
    EXPECT_EQ(field_text(e[i], "password"), "<absent>");
    EXPECT_EQ(field_text(e[i], "url"), "https://cred");
  }

  EXPECT_EQ(totp_text(e[5]), "SHA256/6/30/JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP");
  EXPECT_EQ(field_text(e[5], "url"), "<absent>");

  EXPECT_EQ(field_text(e[6], "notes"), "a\n\nb");
  EXPECT_EQ(notices_text(e[6]),
            R"(cxf: skipped credential type "address": not supported by Orvanel Vault)");

  EXPECT_EQ(json_of(e[7], "passkey"), R"({"credentialId":"P1","n":5,"type":"passkey"})");
  EXPECT_EQ(json_of(e[7], "passkeys"), R"([{"credentialId":"P1","n":5,"type":"passkey"},)"
                                       R"({"credentialId":"P2","n":0.0000001,"type":"passkey"},)"
                                       R"({"credentialId":"P3","n":2,"type":"passkey"}])");

  EXPECT_EQ(field_text(e[8], "private_key"),
            "-----BEGIN PRIVATE KEY-----\n"
            "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLi8w\n"
            "MTIzNDU2Nzg5Ojs8PT4/QEFCQ0RFRg==\n"
            "-----END PRIVATE KEY-----\n");
  EXPECT_EQ(e[8].secret_type, "ssh_key");
  EXPECT_EQ(field_text(e[9], "private_key"),
            "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n-----END OPENSSH PRIVATE KEY-----\n");

  EXPECT_EQ(notices_text(e[10]),
            "totp: empty TOTP secret | cxf: basic-auth: json: cannot unmarshal number into Go "
            "struct field cxfBasicAuth.password of type struct { Value string "
            "\"json:\\\"value\\\"\" }");
  EXPECT_EQ(field_text(e[10], "url"), "https://bad");
  EXPECT_EQ(field_text(e[10], "password"), "<absent>");

  EXPECT_EQ(json_of(e[12], "tags"), R"(["t1",""])");
  EXPECT_EQ(e[12].fields.size(), 1u);
  EXPECT_EQ(field_text(e[13], "username"), "o");
  EXPECT_EQ(*e[2].skipped,
            R"(cxf: skipped credential type "address": not supported by Orvanel Vault)");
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
       "totp",
       R"({"account_name":"x","algorithm":"SHA1","digits":8,"period":30,"secret":")" + seed +
           R"("})",
       ""},
      {"labels of a seed",
       R"([{"type":"totp","secret":")" + seed + R"(","issuer":" Co ","username":"ann"}])", "totp",
       R"({"account_name":"ann","algorithm":"SHA1","digits":6,"issuer":"Co","period":30,"secret":")" +
           seed + R"("})",
       ""},
      {"custom fields by kind",
       R"([{"type":"custom-fields","fields":[{"fieldType":"number","label":"n","value":"1.5"},)"
       R"({"fieldType":"boolean","label":"b","value":"true"},{"fieldType":"number","label":"x",)"
       R"("value":"0x1"},{"label":" pin ","value":{"value":"7"}},{"label":"","value":"lost"}]}])",
       "", R"({"b":true,"n":1.5,"pin":"7","x":"0x1"})",
       "cxf: custom-fields: a field without a label"},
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
       R"([{"type":"basic-auth","username":"a"},{"type":"basic-auth","password":"b"}])", "",
       R"({"password":"b"})", ""},
      {"note joins only onto text",
       R"([{"type":"note","content":""},{"type":"note","content":"x"}])", "notes", R"("x")", ""},
  };
  for (const Case& c : cases) {
    std::string doc =
        R"({"accounts":[{"items":[{"title":"t","credentials":)" + c.credentials + "}]}]}";
    auto entries = parse_cxf_document(doc);
    ASSERT_TRUE(entries.has_value()) << c.name << ": " << entries.error().text();
    ASSERT_EQ(entries->size(), 1u) << c.name;
    EXPECT_EQ(c.field.empty() ? test::fields_json((*entries)[0]) : json_of((*entries)[0], c.field),
              c.value)
        << c.name;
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
