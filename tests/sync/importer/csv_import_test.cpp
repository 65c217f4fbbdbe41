#include "sync/importer/csv_import.hpp"

#include <gtest/gtest.h>

#include "sync/importer/import_test_util.hpp"
#include "testing/testing.hpp"

namespace quillbox::sync {
namespace {

using test::field_text;
using test::notices_text;
using test::totp_text;

constexpr std::string_view kSeed = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP";

std::vector<ImportedEntry> import_ok(ImportFormat format, std::string_view input,
                                     const std::optional<CsvMapping>& mapping = std::nullopt) {
  auto entries = parse_csv_import(format, input, mapping);
  EXPECT_TRUE(entries.has_value()) << (entries ? "" : entries.error().text());
  return entries ? std::move(*entries) : std::vector<ImportedEntry>{};
}

TEST(CsvMapping, ParsesPairs) {
  auto mapping = parse_csv_mapping(" title = Name ,, otp=2FA ");
  ASSERT_TRUE(mapping.has_value());
  EXPECT_EQ(*mapping, (CsvMapping{{"otp", "2FA"}, {"title", "Name"}}));
  EXPECT_EQ(parse_csv_mapping("a=b,a=c").value(), (CsvMapping{{"a", "c"}}));
  EXPECT_TRUE(parse_csv_mapping("").value().empty());
  EXPECT_EQ(parse_csv_mapping("x=a=b").value(), (CsvMapping{{"x", "a=b"}}));

  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"title", R"(invalid mapping pair: "title")"},
      {"a=b, title\t", R"(invalid mapping pair: "title")"},
      {"=x", R"(empty field or column in mapping: "=x")"},
      {"x= ", R"(empty field or column in mapping: "x=")"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_csv_mapping(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

TEST(CsvHeaderProfile, RecognisesBrowserExports) {
  struct Case {
    std::string_view fixture;
    ImportFormat format;
  };
  const Case cases[] = {
      {"import/csv/apple.csv", ImportFormat::kApple},
      {"import/csv/chrome.csv", ImportFormat::kChrome},
      {"import/csv/firefox.csv", ImportFormat::kFirefox},
      {"import/csv/generic.csv", ImportFormat::kCsv},
  };
  for (const Case& c : cases) {
    auto header = read_csv_header_record(quillbox::test::read_fixture(c.fixture));
    ASSERT_TRUE(header.has_value()) << c.fixture;
    EXPECT_EQ(detect_csv_header_profile(*header), c.format) << c.fixture;
  }
  EXPECT_FALSE(read_csv_header_record("").has_value());
  EXPECT_FALSE(read_csv_header_record("a\"b").has_value());
  EXPECT_EQ(detect_csv_header_profile({}), ImportFormat::kCsv);
  // A byte order mark sticks to the first column name.
  auto bom = read_csv_header_record("\xEF\xBB\xBFtitle,url,username,password,otpauth\n");
  EXPECT_EQ(detect_csv_header_profile(*bom), ImportFormat::kCsv);
  EXPECT_EQ(detect_csv_header_profile({" URL ", "UserName", "PASSWORD", "httpRealm"}),
            ImportFormat::kFirefox);
}

TEST(CsvImport, GenericFileWithDefaultMapping) {
  auto entries =
      import_ok(ImportFormat::kCsv, quillbox::test::read_fixture("import/csv/generic.csv"));
  ASSERT_EQ(entries.size(), 2u);
  const ImportedEntry& first = entries[0];
  EXPECT_EQ(first.path, "Work/Mail-Box-1");
  EXPECT_FALSE(first.raw_path.has_value());
  EXPECT_EQ(field_text(first, "username"), "alice");
  EXPECT_EQ(field_text(first, "password"), "pw");
  EXPECT_EQ(field_text(first, "url"), "https://m");
  EXPECT_EQ(field_text(first, "notes"), "note");
  EXPECT_EQ(totp_text(first), "SHA1/6/30/JBSW Y3DP EHPK 3PXP JBSW Y3DP EHPK 3PXP");
  EXPECT_FALSE(first.notices.has_value());

  const ImportedEntry& second = entries[1];
  EXPECT_EQ(second.path, "work/mail-box-1");
  EXPECT_EQ(field_text(second, "password"), "\uFFFDpw");
  EXPECT_EQ(second.raw_field_lengths.at("password"), 3u);
  // A generic file cannot tell an empty cell from a field the entry did not have.
  EXPECT_EQ(field_text(second, "url"), "<absent>");
  EXPECT_EQ(totp_text(second), "<none>");
}

TEST(CsvImport, BrowserProfiles) {
  auto chrome =
      import_ok(ImportFormat::kChrome, quillbox::test::read_fixture("import/csv/chrome.csv"));
  std::vector<std::string> paths;
  for (const auto& e : chrome) paths.push_back(e.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"mail.example.com", "mail.example.com-2", "[1]",
                                             "Work-Mail"}));
  EXPECT_EQ(field_text(chrome[1], "notes"), "first line");
  EXPECT_EQ(field_text(chrome[0], "url"), "https://alice@Mail.Example.COM:8443/login?x=1");

  auto apple =
      import_ok(ImportFormat::kApple, quillbox::test::read_fixture("import/csv/apple.csv"));
  ASSERT_EQ(apple.size(), 2u);
  EXPECT_EQ(apple[0].path, "GitHub");
  EXPECT_EQ(field_text(apple[0], "notes"), "line one\nline two");
  EXPECT_EQ(totp_text(apple[0]), "SHA256/8/30/" + std::string(kSeed));
  EXPECT_EQ(apple[1].path, "GitHub-2");
  EXPECT_EQ(totp_text(apple[1]), "<none>");
  EXPECT_EQ(notices_text(apple[1]),
            R"(totp: unsupported otpauth type "hotp": only otpauth://totp/... is supported)");

  auto firefox =
      import_ok(ImportFormat::kFirefox, quillbox::test::read_fixture("import/csv/firefox.csv"));
  ASSERT_EQ(firefox.size(), 2u);
  EXPECT_EQ(firefox[0].path, "a.example");
  EXPECT_EQ(firefox[1].path, "");
  EXPECT_EQ(field_text(firefox[1], "username"), "u2");
  EXPECT_EQ(field_text(firefox[1], "notes"), "<absent>");
}

TEST(CsvImport, RowsAndColumns) {
  struct Case {
    std::string_view name;
    ImportFormat format;
    std::string_view input;
    std::optional<CsvMapping> mapping;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"empty input", ImportFormat::kCsv, "", {}, {}},
      {"blank rows", ImportFormat::kCsv, "title,username\n\n , \t\n,\n", {}, {}},
      {"equal titles stay equal", ImportFormat::kCsv, "title\na\na\n", {}, {"a", "a"}},
      {"short rows", ImportFormat::kCsv, "username,title\nu\n", {}, {""}},
      {"byte order mark hides the first column",
       ImportFormat::kCsv,
       "\xEF\xBB\xBFtitle,username\nx,u\n",
       {},
       {""}},
      {"a later empty title pair leaves the path",
       ImportFormat::kCsv,
       "a,b\n,x\n",
       CsvMapping{{"path", "a"}, {"title", "b"}},
       {"x"}},
      {"path wins over title",
       ImportFormat::kCsv,
       "a,b\np,t\n",
       CsvMapping{{"path", "a"}, {"title", "b"}},
       {"p"}},
      {"the last of two equal column names counts",
       ImportFormat::kCsv,
       "title,title\na,b\n",
       {},
       {"b"}},
      {"non-UTF-8 path bytes", ImportFormat::kCsv, "title\nx\xff/y\n", {}, {"x\uFFFD/y"}},
  };
  for (const Case& c : cases) {
    auto entries = import_ok(c.format, c.input, c.mapping);
    std::vector<std::string> paths;
    for (const auto& e : entries) paths.push_back(e.path);
    EXPECT_EQ(paths, c.paths) << c.name;
  }
  auto raw = import_ok(ImportFormat::kCsv, "title\nx\xff/y\n");
  EXPECT_EQ(raw[0].raw_path, "x\xff/y");
  auto bom = import_ok(ImportFormat::kCsv, "\xEF\xBB\xBFtitle,username\nx,u\n");
  EXPECT_EQ(field_text(bom[0], "username"), "u");
}

TEST(CsvImport, MappedFields) {
  CsvMapping mapping{{"title", "Name"}, {"api_key", "Key"}, {"totp.secret", "Seed"}};
  auto entries =
      import_ok(ImportFormat::kCsv,
                "name,key,seed\nsvc,k1,\"otpauth://totp/x?secret=AAAA&digits=7\"\n", mapping);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, "svc");
  EXPECT_EQ(field_text(entries[0], "api_key"), "k1");
  EXPECT_EQ(field_text(entries[0], "title"), "<absent>");
  EXPECT_EQ(notices_text(entries[0]), "totp: invalid TOTP digits 7 in otpauth URI: must be 6 or 8");
}

// Nothing of a generic file is dropped: a "path" column is the vault path as it is, a "totp"
// column is a seed (a short one becomes a notice), and the columns no mapping names are fields.
TEST(CsvImport, GenericFileKeepsEveryColumn) {
  auto entries =
      import_ok(ImportFormat::kCsv,
                "path,totp,cvc,PIN,username\n"
                "/work/my mail: box/,JBSWY3DPEHPK3PXP,,1234,ann\n"
                "b,\"otpauth://totp/Co:bob?secret=JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP\",7,,\n");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, "work/my mail: box");
  EXPECT_EQ(test::fields_json(entries[0]), R"({"PIN":"1234","username":"ann"})");
  EXPECT_EQ(notices_text(entries[0]),
            "totp: invalid TOTP secret: TOTP secret too short: minimum 16 bytes required (26 "
            "base32 characters)");
  EXPECT_EQ(test::fields_json(entries[1]),
            R"({"cvc":"7","totp":{"account_name":"bob","algorithm":"SHA1","digits":6,)"
            R"("issuer":"Co","period":30,"secret":"JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP"}})");

  // A mapped column is read once, under its mapped name; other formats keep only their columns.
  auto mapped = import_ok(ImportFormat::kCsv, "name,login,extra\nsvc,u,x\n",
                          CsvMapping{{"title", "name"}, {"username", "login"}});
  EXPECT_EQ(test::fields_json(mapped[0]), R"({"extra":"x","username":"u"})");
  auto chrome =
      import_ok(ImportFormat::kChrome, "name,url,username,password,note,extra\nn,,u,p,,x\n");
  EXPECT_EQ(field_text(chrome[0], "extra"), "<absent>");
}

TEST(CsvImport, Errors) {
  struct Case {
    ImportFormat format;
    std::string_view input;
    std::string_view error;
  };
  const Case cases[] = {
      {ImportFormat::kCsv, "a\"b\n",
       R"(read csv header: parse error on line 1, column 2: bare " in non-quoted-field)"},
      {ImportFormat::kCsv, "title\nok\n\"x\"y\n",
       R"(read csv row: parse error on line 3, column 3: extraneous or missing " in quoted-field)"},
      {ImportFormat::kBitwarden, "title\n", "unsupported import format: Bitwarden"},
      {ImportFormat::kOnePassword, "title\n", "unsupported import format: OnePassword"},
  };
  for (const Case& c : cases) {
    auto entries = parse_csv_import(c.format, c.input, std::nullopt);
    ASSERT_FALSE(entries.has_value()) << c.input;
    EXPECT_EQ(entries.error().text(), c.error) << c.input;
    EXPECT_EQ(wrap_import_parse_error(entries.error()),
              "parse import source: " + std::string(c.error));
  }
}

TEST(CsvImport, DefaultMappings) {
  EXPECT_EQ(default_csv_mapping(ImportFormat::kFirefox, std::nullopt),
            (CsvMapping{{"password", "password"}, {"url", "url"}, {"username", "username"}}));
  EXPECT_EQ(default_csv_mapping(ImportFormat::kChrome, std::nullopt).at("notes"), "note");
  EXPECT_EQ(default_csv_mapping(ImportFormat::kApple, std::nullopt).at("otp"), "OTPAuth");
  EXPECT_EQ(default_csv_mapping(ImportFormat::kCsv, std::nullopt),
            (CsvMapping{{"notes", "notes"},
                        {"otp", "otp"},
                        {"password", "password"},
                        {"path", "path"},
                        {"title", "title"},
                        {"totp", "totp"},
                        {"url", "url"},
                        {"username", "username"}}));
  CsvMapping mine{{"a", "b"}};
  EXPECT_EQ(default_csv_mapping(ImportFormat::kApple, mine), mine);
}

}  // namespace
}  // namespace quillbox::sync
