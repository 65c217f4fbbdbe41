// Content sniffing, field suggestions and entry names of intake sources.
#include "sync/intake/intake_sniff.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillbox::sync {
namespace {

using T = IntakeSourceType;

TEST(IntakeSniff, TypesComeFromTheBytesAlone) {
  struct Case {
    const char* name;
    std::string bytes;
    T type;
  };
  const Case cases[] = {
      {"empty", "", T::kOther},
      {"png", std::string("\x89PNG\r\n\x1a\n", 8), T::kImage},
      {"png signature cut short", std::string("\x89PNG\r\n\x1a", 7), T::kOther},
      {"jpeg", "\xff\xd8\xff\xe0", T::kImage},
      {"pdf", "%PDF-1.7\n", T::kPdf},
      {"%PDF without the dash is text", "%PDF", T::kText},
      {"zip local header alone", std::string("PK\x03\x04", 4), T::kArchive},
      {"empty zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'), T::kArchive},
      {"private key", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3Bl\n-----END OPENSSH PRIVATE KEY-----\n",
       T::kKey},
      {"key then certificate", "\n -----BEGIN PRIVATE KEY-----\nx\n-----END PRIVATE KEY-----\n"
                               "-----BEGIN CERTIFICATE-----\ny\n-----END CERTIFICATE-----\n",
       T::kCertificate},
      {"BEGIN without the blank", "-----BEGINCERTIFICATE-----\n", T::kText},
      {"json object", " {\"a\": 1}\n", T::kJson},
      {"json array", "[1, 2]", T::kJson},
      {"broken json with assignments", "{\nA=1\n", T::kEnv},
      {"broken json", "{\"a\":", T::kText},
      {"json with a byte outside UTF-8", "{\"password\":\"\xff\"}", T::kText},
      {"one assignment in two lines", "A=1\nhello\n", T::kEnv},
      {"one assignment in three lines", "A=1\nhello\nworld\n", T::kText},
      {"comments and blanks do not count", "# c\n\nTOKEN=x\r\n# d\n", T::kEnv},
      {"export is no assignment", "export TOKEN=x\n", T::kText},
      {"escape and high bytes are text", "a\x1b[1m\xff\xfe", T::kText},
      {"a NUL byte", std::string("ab\0c", 4), T::kOther},
      {"DEL passes", "a\x7f", T::kText},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sniff_source_type(c.bytes), c.type) << c.name;
  }
}

// A megabyte of "[" is deeper than any parse may go: it is no JSON, and nothing crashes.
TEST(IntakeSniff, DeepNestingIsNotJson) {
  std::string deep(1048576, '[');
  EXPECT_EQ(sniff_source_type(deep), T::kText);
  std::string object;
  for (int i = 0; i < 100000; ++i) object += "{\"a\":";
  EXPECT_EQ(sniff_source_type(object), T::kText);
  auto suggestions = map_intake_fields(deep, T::kJson, "deep.json");
  ASSERT_EQ(suggestions.size(), 1u);
  EXPECT_TRUE(suggestions[0].attachment);
}

struct Expected {
  std::string field;
  std::string value;
  double confidence;
};

void expect_fields(const std::vector<IntakeSuggestion>& got, const std::vector<Expected>& want,
                   const char* name) {
  ASSERT_EQ(got.size(), want.size()) << name;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].field, want[i].field) << name << " #" << i;
    ASSERT_TRUE(got[i].value.has_value()) << name << " #" << i;
    EXPECT_EQ(std::string(got[i].value->view()), want[i].value) << name << " #" << i;
    EXPECT_DOUBLE_EQ(got[i].confidence, want[i].confidence) << name << " #" << i;
    EXPECT_FALSE(got[i].attachment) << name;
    EXPECT_FALSE(got[i].warning.has_value()) << name;
  }
}

TEST(IntakeSniff, SuggestionsByType) {
  struct Case {
    const char* name;
    std::string bytes;
    T type;
    std::vector<Expected> want;
  };
  const Case cases[] = {
      {"text labels",
       "  Password :  s3cret \nUser name = bob\nURL: https://example.org/login\n"
       "https://example.org/other\nKennwort: k\nnothing here\nToken:\n",
       T::kText,
       {{"password", "s3cret", 0.85},
        {"username", "bob", 0.8},
        {"url", "https://example.org/login", 0.8},
        {"url", "https://example.org/other", 0.6},
        {"password", "k", 0.85}}},
      {"a label matches exactly", "my password: x\nhttp: x\n", T::kText, {}},
      {"env keys",
       "# comment\nAPI_KEY=abc\n  PASSWORD = p w \nexport TOKEN=x\nEMPTY=\nDB_HOST=h\n", T::kEnv,
       {{"token", "abc", 0.9},
        {"password", "p w", 0.95},
        {"export token", "x", 0.6},
        {"db_host", "h", 0.6}}},
      {"json members in byte order, strings only",
       R"({"z_note":"n","client_id":"cid","count":3,"Secret":" s ","nested":{"password":"x"},)"
       R"("blank":"  ","ÄPFEL":"a"})",
       T::kJson,
       {{"password", " s ", 0.95},
        {"client_id", "cid", 0.8},
        {"z_note", "n", 0.6},
        {"äpfel", "a", 0.6}}},
  };
  for (const Case& c : cases) {
    auto got = map_intake_fields(c.bytes, c.type, "creds.txt");
    if (c.want.empty()) {
      ASSERT_EQ(got.size(), 1u) << c.name;
      EXPECT_TRUE(got[0].attachment) << c.name;
      continue;
    }
    expect_fields(got, c.want, c.name);
    for (const IntakeSuggestion& s : got) EXPECT_EQ(s.path, "creds") << c.name;
  }
}

TEST(IntakeSniff, BinaryAndPemSourcesAreAttachments) {
  for (T type : {T::kCertificate, T::kKey, T::kImage, T::kPdf, T::kArchive, T::kOther}) {
    auto got = map_intake_fields("password: x\n", type, "../dir/report.final.pdf");
    ASSERT_EQ(got.size(), 1u) << source_type_name(type);
    EXPECT_EQ(got[0].path, "report.final");
    EXPECT_EQ(got[0].field, "attachment");
    EXPECT_FALSE(got[0].value.has_value());
    EXPECT_TRUE(got[0].attachment);
    EXPECT_DOUBLE_EQ(got[0].confidence, 1.0);
  }
  // A JSON array suggests nothing of its own.
  auto array = map_intake_fields(R"([{"password":"x"}])", T::kJson, "a.json");
  ASSERT_EQ(array.size(), 1u);
  EXPECT_TRUE(array[0].attachment);
}

TEST(IntakeSniff, FieldForKey) {
  const std::pair<const char*, std::pair<std::string, double>> cases[] = {
      {" PASSWORD ", {"password", 0.95}},  {"client-secret", {"client_secret", 0.85}},
      {"Two_Factor", {"totp", 0.85}},      {"PFX", {"certificate", 0.8}},
      {"comments", {"notes", 0.5}},        {"my_password", {"", 0.6}},
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(intake_field_for_key(key), want) << key;
}

TEST(IntakeSniff, EntryNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"../../etc/passwd", "passwd"},
      {"my key:2024.pem", "my_key_2024"},
      {"....", "entry"},
      {"a..b.txt", "a_b"},
      {"creds.env", "creds"},
      {"backup.tar.gz", "backup.tar"},
      {"name.", "name"},
      {".env", "env"},
      {"dir/", "dir"},
      {"dir/.", "dir"},
      {"..", "entry"},
      {"/", "entry"},
      {"", "entry"},
      {"_config.txt", "config"},
      {"back\\slash name.txt", "back_slash_name"},
      {"bad\xff.txt", "entry"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(intake_entry_name(name), want) << name;
  EXPECT_EQ(intake_source_name("dir/bad\xff.txt"), "entry");
  EXPECT_EQ(intake_source_name("dir/ok.txt"), "ok.txt");
  EXPECT_EQ(path_extension("report.final.pdf"), "pdf");
  EXPECT_EQ(path_extension(".env"), std::nullopt);
  EXPECT_EQ(path_extension("noext"), std::nullopt);
}

}  // namespace
}  // namespace quillbox::sync
