#include "sync/export/export_document.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.hpp"
#include "sync/archive/zip_reader.hpp"

namespace quillbox::sync {
namespace {

store::EntryData fields(std::string_view json_text) {
  store::EntryData data;
  auto value = json::parse_json(json_text);
  EXPECT_TRUE(value.has_value()) << json_text;
  if (!value) return data;
  for (json::JsonMember& member : value->as_object().members()) {
    data.set(member.key, std::move(member.value));
  }
  return data;
}

struct Built {
  std::string document;
  std::string notices;
};

Built build(ExportFormat format, const std::vector<std::pair<std::string, std::string>>& records,
            const CsvMapping& mapping = {}) {
  std::vector<store::EntryData> data;
  for (const auto& record : records) data.push_back(fields(record.second));
  std::vector<ExportEntry> entries;
  for (std::size_t i = 0; i < records.size(); ++i) entries.push_back({records[i].first, &data[i]});
  auto built = export_entries_document(format, entries, mapping);
  EXPECT_TRUE(built.has_value());
  if (!built) return {};
  return {std::string(as_text(built->bytes.span())), built->notices};
}

TEST(ExportDocument, FormatNames) {
  struct Case {
    std::string_view name;
    std::optional<ExportFormat> format;
  };
  const Case cases[] = {
      {"csv", ExportFormat::kCsv}, {"cxf", ExportFormat::kCxf}, {"firefox", ExportFormat::kFirefox},
      {"JSON", std::nullopt},      {" csv", std::nullopt},      {"", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(parse_export_format(c.name), c.format) << c.name;
}

TEST(ExportDocument, GenericCsvColumnsMappingAndAttachments) {
  Built built =
      build(ExportFormat::kCsv,
            {{"a", R"({"username":"u","n":1.5,"flag":true,"none":null,"list":["a","b"]})"},
             {"b", R"({"password":"p,q","file_b64_x.txt":"QQ==","chunk_count":1})"},
             {"c", R"({"totp":{"account_name":"ann","issuer":"Mail Co","secret":"JBSWY3DP"}})"},
             {"d", R"({"totp":{"digits":6}})"}},
            {{"username", "user"}, {"path", "title"}});
  EXPECT_EQ(built.document,
            "path,flag,list,n,none,password,totp,user\n"
            "a,true,\"[\"\"a\"\",\"\"b\"\"]\",1.5,null,,,u\n"
            "b,,,,,\"p,q\",,\n"
            "c,,,,,,otpauth://totp/Mail%20Co:ann?secret=JBSWY3DP&issuer=Mail%20Co&algorithm=SHA1&"
            "digits=6&period=30,\n"
            "d,,,,,,,\n");
  const std::string not_text =
      "\" is not text; CSV holds it as JSON text, which an import reads back as text\n";
  EXPECT_EQ(built.notices,
            "export: entry a: field \"flag" + not_text + "export: entry a: field \"list" +
                not_text + "export: entry a: field \"n" + not_text +
                "export: entry a: field \"none" + not_text +
                "attachment data omitted for entry b; use --format json for a lossless export\n"
                "export: entry d: TOTP seed has no secret; TOTP seed omitted\n");
}

TEST(ExportDocument, JsonLayoutEscapesAndNumbers) {
  Built built = build(
      ExportFormat::kJson,
      {{"a<b>", R"({"big":1e21,"n":100,"s":"x&<y>","o":{"z":[],"k":[1,{}]}})"}, {"e", R"({})"}});
  EXPECT_EQ(built.document,
            "[\n"
            "  {\n"
            "    \"data\": {\n"
            "      \"big\": 1e+21,\n"
            "      \"n\": 100,\n"
            "      \"o\": {\n"
            "        \"k\": [\n"
            "          1,\n"
            "          {}\n"
            "        ],\n"
            "        \"z\": []\n"
            "      },\n"
            "      \"s\": \"x\\u0026\\u003cy\\u003e\"\n"
            "    },\n"
            "    \"path\": \"a\\u003cb\\u003e\"\n"
            "  },\n"
            "  {\n"
            "    \"data\": {},\n"
            "    \"path\": \"e\"\n"
            "  }\n"
            "]\n");
  EXPECT_EQ(built.notices, "");
  EXPECT_EQ(build(ExportFormat::kJson, {}).document, "[]");
}

TEST(ExportDocument, CxfArchive) {
  Built built =
      build(ExportFormat::kCxf, {{"a", R"({"totp":"S"})"}, {"b", R"({"password":"x<&>"})"}});
  std::span<const std::uint8_t> bytes = as_bytes(built.document);
  auto files = read_go_zip_directory(bytes);
  ASSERT_TRUE(files.has_value());
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ(files->front().name, "cxf.json");
  auto member = read_go_zip_member(bytes, files->front());
  ASSERT_TRUE(member.has_value());
  // The first entry carries nothing CXF holds; the second keeps its position in the id.
  EXPECT_EQ(as_text(member->span()),
            R"({"accounts":[{"collections":[],"email":"","id":"orvanel-vault","items":[)"
            R"({"credentials":[{"password":"x<&>","type":"basic-auth","username":""}],)"
            R"("id":"quillbox-1","title":"b"}],"username":""}],"version":{"major":1,"minor":0}})");
  EXPECT_NE(built.notices.find("export: entry a: "), std::string::npos) << built.notices;
  EXPECT_EQ(built.notices.back(), '\n');
}

TEST(ExportDocument, ProfilesComeFromTheWriters) {
  Built built = build(ExportFormat::kChrome, {{"site", R"({"url":"https://x","password":"p"})"}});
  EXPECT_EQ(built.document.substr(0, built.document.find('\n')), "name,url,username,password,note");
}

}  // namespace
}  // namespace quillbox::sync
