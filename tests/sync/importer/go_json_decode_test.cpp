#include "sync/importer/go_json_decode.hpp"

#include <gtest/gtest.h>

#include "sync/importer/cxf_records.hpp"

namespace quillbox::sync {
namespace {

// An unnamed record, as the 1PUX one-time-password value is declared.
struct Unnamed {
  GoText otp;
};

}  // namespace

template <>
struct GoRecord<Unnamed> {
  static constexpr std::string_view name = "";
  static constexpr std::array fields = {go_field<&Unnamed::otp>("otp")};
};

namespace {

std::string error_of(Result<CxfExport, std::string> r) { return r ? "<ok>" : r.error(); }

TEST(GoJsonDecode, TypeErrorsNameTheFieldAsGoDoes) {
  struct Case {
    std::string_view json;
    std::string_view error;
  };
  const Case cases[] = {
      {"[]", "json: cannot unmarshal array into Go value of type importer.cxfExport"},
      {R"({"accounts":[{"items":[{"title":5}]}]})",
       "json: cannot unmarshal number into Go struct field cxfItem.accounts.items.title of type "
       "string"},
      {R"({"version":{"major":1.5}})",
       "json: cannot unmarshal number 1.5 into Go struct field cxfVersion.version.major of type "
       "int"},
      {R"({"version":{"major":9223372036854775808}})",
       "json: cannot unmarshal number 9223372036854775808 into Go struct field "
       "cxfVersion.version.major of type int"},
      {R"({"version":{"minor":1e3}})",
       "json: cannot unmarshal number 1e3 into Go struct field cxfVersion.version.minor of type "
       "int"},
      {R"({"version":"1"})",
       "json: cannot unmarshal string into Go struct field cxfExport.version of type "
       "importer.cxfVersion"},
      {R"({"accounts":{}})",
       "json: cannot unmarshal object into Go struct field cxfExport.accounts of type "
       "[]importer.cxfAccount"},
      {R"({"accounts":[{"items":[{"tags":[true]}]}]})",
       "json: cannot unmarshal bool into Go struct field cxfItem.accounts.items.tags of type "
       "string"},
      {R"({"accounts":[{"collections":[{"subCollections":[{"subCollections":[{"title":[]}]}]}]}]})",
       "json: cannot unmarshal array into Go struct field "
       "cxfCollection.accounts.collections.subCollections.subCollections.title of type string"},
      // The first mismatch wins.
      {R"({"accounts":[{"id":1,"email":2}],"version":"x"})",
       "json: cannot unmarshal number into Go struct field cxfAccount.accounts.id of type string"},
      {R"({"accounts":[)", "unexpected end of JSON input"},
      {R"({"a":1} x)", "invalid character 'x' after top-level value"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_of(go_json_unmarshal<CxfExport>(c.json)), c.error) << c.json;
}

TEST(GoJsonDecode, DecodesInPlace) {
  auto doc = go_json_unmarshal<CxfExport>(
      R"({"ACCOUNTS":[{"id":1,"email":"e"}],"version":{"MAJOR":2,"minor":null},)"
      R"("accounts":[{"items":[{"Title":"a","id":"x"},{"title":"b"},{"title":"c"}]},)"
      R"({"items":[{"title":"d"}]}],)"
      R"("accounts":[{"items":[{"id":"y"}]}]})");
  ASSERT_FALSE(doc.has_value());  // the id mismatch is still the error...
  // ...but every later field was assigned: decode the same document without it.
  auto ok = go_json_unmarshal<CxfExport>(
      R"({"version":{"MAJOR":2,"minor":null,"\u212aey":1},)"
      R"("accounts":[{"items":[{"Title":"a","id":"x"},{"title":"b"},{"title":"c"}]},)"
      R"({"items":[{"title":"d"}]}],)"
      R"("accounts":[{"items":[{"id":"y"}],"email":null}],"unknown":{"deep":[1,{"x":"}"}]}})");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->version.major, 2);
  ASSERT_EQ(ok->accounts.size(), 1u);  // the second list replaced the first in place
  ASSERT_EQ(ok->accounts[0].items.size(), 1u);
  EXPECT_EQ(ok->accounts[0].items[0].id.value, "y");
  EXPECT_EQ(ok->accounts[0].items[0].title.value, "a");  // kept from the first pass
}

TEST(GoJsonDecode, KeysFoldOnlyAsGoFoldsThem) {
  auto sshkey = go_json_unmarshal<CxfSshKey>(
      R"({"privatekeypem":"p","\u212aeytype":"k","keyComm\u00e9nt":"x"})");
  ASSERT_TRUE(sshkey.has_value());
  EXPECT_EQ(sshkey->private_key_pem.value, "p");
  EXPECT_EQ(sshkey->key_type.value, "k");
  EXPECT_TRUE(sshkey->key_comment.empty());
  auto scope = go_json_unmarshal<CxfScope>(R"({"URLS":["a"]})");
  ASSERT_TRUE(scope.has_value());
  ASSERT_EQ(scope->urls.size(), 1u);
}

TEST(GoJsonDecode, StringsRawValuesAndNulls) {
  auto item = go_json_unmarshal<CxfItem>(
      "{\"title\":\"a\\udc00b\\ud800c\\ud83d\\ude00\xff\",\"credentials\":[ null, {\"x\" : [1, 2]} "
      "],"
      "\"tags\":null,\"name\":null}");
  ASSERT_TRUE(item.has_value()) << item.error();
  EXPECT_EQ(item->title.value, "a\uFFFDb\uFFFDc\U0001F600\uFFFD");
  ASSERT_EQ(item->credentials.size(), 2u);
  EXPECT_EQ(item->credentials[0].bytes.value, "null");
  EXPECT_EQ(item->credentials[1].bytes.value, "{\"x\" : [1, 2]}");
  EXPECT_TRUE(item->tags.empty());
}

TEST(GoJsonDecode, FieldValueForms) {
  struct Case {
    std::string_view json;
    std::string_view password;
    std::string_view error;
  };
  const Case cases[] = {
      {R"({"password":"p"})", "p", ""},
      {R"({"password":{"value":"p","other":1}})", "p", ""},
      {R"({"password":{"VALUE":"a","value":"b"}})", "b", ""},
      {R"({"password":{"other":1}})", "", ""},
      {R"({"password":{"value":null}})", "", ""},
      {R"({"password":null})", "", ""},
      {R"({"password":5})", "",
       "json: cannot unmarshal number into Go struct field cxfBasicAuth.password of type struct "
       "{ Value string \"json:\\\"value\\\"\" }"},
      {R"({"password":{"value":5}})", "",
       "json: cannot unmarshal number into Go struct field cxfBasicAuth.password.value of type "
       "string"},
      // A value-level failure is not replaced by a later type mismatch, and replaces an earlier.
      {R"({"urls":[1],"password":[],"username":{"value":true}})", "",
       "json: cannot unmarshal array into Go struct field cxfBasicAuth.password of type struct "
       "{ Value string \"json:\\\"value\\\"\" }"},
  };
  for (const Case& c : cases) {
    auto auth = go_json_unmarshal<CxfBasicAuth>(c.json);
    if (c.error.empty()) {
      ASSERT_TRUE(auth.has_value()) << c.json << ": " << auth.error();
      EXPECT_EQ(auth->password.text.value, c.password) << c.json;
    } else {
      ASSERT_FALSE(auth.has_value()) << c.json;
      EXPECT_EQ(auth.error(), c.error) << c.json;
    }
  }
  EXPECT_EQ(std::string_view("struct { Value string \"json:\\\"value\\\"\" }").size(), 40u);
}

TEST(GoJsonDecode, FirstValueAndUnnamedRecords) {
  struct Case {
    std::string_view json;
    std::string_view result;
  };
  const Case cases[] = {
      {"", "EOF"},
      {" \n", "EOF"},
      {R"({"otp":"x)", "unexpected EOF"},
      {R"({"otp":"a"} {"otp":"b"} garbage)", "a"},
      {R"({"otp":1})", "json: cannot unmarshal number into Go struct field .otp of type string"},
      {"\"x\"", "json: cannot unmarshal string into Go value of type importer."},
  };
  for (const Case& c : cases) {
    auto value = go_json_decode_first<Unnamed>(c.json);
    EXPECT_EQ(value ? value->otp.value : value.error(), c.result) << c.json;
  }
}

// Go's nesting limit allows 4999 collection levels; they decode (and go) without trouble.
TEST(GoJsonDecode, DeeplyNestedCollections) {
  std::string json = R"({"accounts":[{"collections":)";
  const int levels = 4990;
  for (int i = 0; i < levels; ++i) json += R"([{"subCollections":)";
  json += "[]";
  for (int i = 0; i < levels; ++i) json += "}]";
  json += "}]}";
  auto doc = go_json_unmarshal<CxfExport>(json);
  ASSERT_TRUE(doc.has_value()) << doc.error();
  EXPECT_EQ(doc->accounts[0].collections[0].sub_collections.size(), 1u);
}

}  // namespace
}  // namespace quillbox::sync
