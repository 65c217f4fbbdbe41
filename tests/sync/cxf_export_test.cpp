#include "sync/cxf_export.hpp"

#include <gtest/gtest.h>

#include "json/go_json.hpp"
#include "json/reader.hpp"

namespace quillbox::sync {
namespace {

store::EntryData fields_of(std::string_view object) {
  auto parsed = json::parse_json(object);
  EXPECT_TRUE(parsed.has_value()) << object;
  store::EntryData fields;
  if (!parsed || !parsed->is_object()) return fields;
  for (const json::JsonMember& m : parsed->as_object().members()) fields.set(m.key, m.value);
  return fields;
}

std::string joined(const std::vector<std::string>& notices) {
  std::string out;
  for (const std::string& n : notices) out += (out.empty() ? "" : " | ") + n;
  return out;
}

TEST(CxfExport, Items) {
  struct Case {
    std::string_view name;
    std::string_view path;
    std::string_view fields;
    std::string_view item;  // compact, keys sorted; empty: left out
    std::string_view notices;
  };
  const Case cases[] = {
      {"empty path", "  ", R"({"password":"p"})", "",
       "export: skipped an entry with an empty path"},
      {"password only, even null", "a", R"({"password":null})",
       R"({"credentials":[{"password":"","type":"basic-auth","username":""}],"id":"quillbox-0","title":"a"})",
       ""},
      {"url gives a scope", "a", R"({"url":"https://x"})",
       R"({"credentials":[{"password":"","type":"basic-auth","username":""}],"id":"quillbox-0","scope":{"urls":["https://x"]},"title":"a"})",
       ""},
      {"urls win over url, blanks dropped", " a ",
       R"({"urls":[1," ","u2"],"url":"u1","username":7})",
       R"({"credentials":[{"password":"","type":"basic-auth","username":"7"}],"id":"quillbox-0","scope":{"urls":["u2"]},"title":" a "})",
       ""},
      {"no usable urls", "a", R"({"urls":[1," "],"notes":"n"})",
       R"({"credentials":[{"content":"n","type":"note"}],"id":"quillbox-0","title":"a"})", ""},
      {"totp defaults", "a", R"({"totp":{"secret":"  S  ","digits":8}})",
       R"({"credentials":[{"algorithm":"SHA1","digits":8,"period":30,"secret":"S","type":"totp"}],"id":"quillbox-0","title":"a"})",
       ""},
      {"totp account wins", "a",
       R"({"totp":{"secret":"S","algorithm":"sha256","period":0,"digits":6.0,"issuer":" I ","username":"u","account":"a","account_name":" acc "}})",
       R"({"credentials":[{"algorithm":"SHA256","digits":6,"issuer":"I","period":30,"secret":"S","type":"totp","username":"acc"}],"id":"quillbox-0","title":"a"})",
       ""},
      {"totp not structured", "a", R"({"totp":"S","password":"p"})",
       R"({"credentials":[{"password":"p","type":"basic-auth","username":""}],"id":"quillbox-0","title":"a"})",
       "export: entry a: TOTP seed is not a structured value; TOTP seed omitted"},
      {"totp without secret", "a", R"({"totp":{"secret":" "}})", "",
       "export: entry a: TOTP seed has no secret; TOTP seed omitted | export: entry a: no field is "
       "representable in CXF; entry omitted from the archive"},
      {"passkey list", "a",
       R"({"passkeys":[{"type":"passkey","k":1},{"type":"passkey","k":2}],"passkey":{"type":"passkey","k":1}})",
       R"({"credentials":[{"k":1,"type":"passkey"},{"k":2,"type":"passkey"}],"id":"quillbox-0","title":"a"})",
       ""},
      {"passkey differs", "a",
       R"({"passkeys":[{"type":"passkey","k":1}],"passkey":{"type":"passkey","k":3}})",
       R"({"credentials":[{"k":1,"type":"passkey"}],"id":"quillbox-0","title":"a"})",
       "export: entry a: passkey differs from the first passkey list entry and was omitted"},
      {"passkey without marker", "a", R"({"passkey":{"k":1},"notes":"n"})",
       R"({"credentials":[{"content":"n","type":"note"}],"id":"quillbox-0","title":"a"})",
       R"(export: entry a: passkey has no "type": "passkey" marker and was omitted)"},
      {"passkey not an object", "a", R"({"passkeys":["x"],"notes":"n"})",
       R"({"credentials":[{"content":"n","type":"note"}],"id":"quillbox-0","title":"a"})",
       "export: entry a: passkey is not a JSON object and was omitted"},
      {"card", "a", R"({"expiry_month":"05","expiry_year":2027,"card_number":"4111","cvc":"123"})",
       R"({"credentials":[{"expiryDate":"05-2027","fullName":"","number":"4111","type":"credit-card","verificationNumber":"123"}],"id":"quillbox-0","title":"a"})",
       ""},
      {"card subtype only", "a", R"({"subtype":"card","expiry_month":"05"})",
       R"({"credentials":[{"expiryDate":"05-","fullName":"","number":"","type":"credit-card","verificationNumber":""}],"id":"quillbox-0","title":"a"})",
       ""},
      {"other subtypes are custom fields", "a", R"({"subtype":"bank_account","iban":"DE00"})",
       R"({"credentials":[{"fields":[{"fieldType":"string","label":"iban","value":"DE00"},{"fieldType":"string","label":"subtype","value":"bank_account"}],"type":"custom-fields"}],"id":"quillbox-0","title":"a"})",
       ""},
      {"ssh key and tags", "a", R"({"private_key":"-----BEGIN X-----","tags":["t",1,"u"]})",
       R"({"credentials":[{"privateKey":"-----BEGIN X-----","type":"ssh-key"}],"id":"quillbox-0","tags":["t","u"],"title":"a"})",
       ""},
      {"other fields", "a",
       R"({"notes":"n","pin":"1","file_b64_doc":"x","chunk_size":1,"chunk_count":2,"file_b64":"y"})",
       R"({"credentials":[{"content":"n","type":"note"},{"fields":[{"fieldType":"string","label":"file_b64","value":"y"},{"fieldType":"string","label":"pin","value":"1"}],"type":"custom-fields"}],"id":"quillbox-0","title":"a"})",
       "export: entry a: attachment data omitted; use --format json for a lossless export | "
       "export: entry a: attachment data omitted; use --format json for a lossless export | "
       "export: entry a: attachment data omitted; use --format json for a lossless export"},
      {"custom fields by kind", "a", R"({"n":1.5,"b":false,"l":["x"],"tags":["t"]})",
       R"({"credentials":[{"fields":[{"fieldType":"boolean","label":"b","value":"false"},{"fieldType":"string","label":"l","value":"[\"x\"]"},{"fieldType":"number","label":"n","value":"1.5"}],"type":"custom-fields"}],"id":"quillbox-0","tags":["t"],"title":"a"})",
       R"(export: entry a: field "l" is not text; CXF holds it as JSON text, which an import reads back as text)"},
  };
  for (const Case& c : cases) {
    CxfExportItem out = write_cxf_export(c.path, fields_of(c.fields), 0);
    if (c.item.empty()) {
      EXPECT_FALSE(out.item.has_value()) << c.name;
    } else {
      ASSERT_TRUE(out.item.has_value()) << c.name;
      EXPECT_EQ(json::to_go_json_string(*out.item), c.item) << c.name;
    }
    EXPECT_EQ(joined(out.notices), c.notices) << c.name;
  }
}

TEST(CxfExport, OrderOfCredentialsAndId) {
  CxfExportItem out = write_cxf_export(
      "w",
      fields_of(
          R"({"private_key":"k","cvc":"1","passkey":{"type":"passkey"},"notes":"n","totp":{"secret":"S"},"password":"p"})"),
      2);
  ASSERT_TRUE(out.item.has_value());
  std::vector<std::string> kinds;
  for (const json::JsonValue& c : out.item->as_object().find("credentials")->as_array())
    kinds.push_back(c.as_object().find("type")->as_string());
  EXPECT_EQ(kinds, (std::vector<std::string>{"basic-auth", "totp", "note", "passkey", "credit-card",
                                             "ssh-key"}));
  EXPECT_EQ(out.item->as_object().find("id")->as_string(), "quillbox-2");
  std::vector<std::string> keys;
  for (const json::JsonMember& m : out.item->as_object().members()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"credentials", "id", "title"}));
}

}  // namespace
}  // namespace quillbox::sync
