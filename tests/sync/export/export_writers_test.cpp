#include "sync/export/export_writers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.hpp"
#include "sync/archive/zip_reader.hpp"

namespace quillbox::sync {
namespace {

// An entry's fields from a JSON object text.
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

json::JsonValue value_of(std::string_view json_text) {
  auto value = json::parse_json(json_text);
  EXPECT_TRUE(value.has_value()) << json_text;
  return value ? std::move(*value) : json::JsonValue();
}

struct Export {
  std::string csv;
  std::string notices;
};

Export export_csv(CsvExportProfile profile,
                  const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<store::EntryData> data;
  for (const auto& [path, json_text] : entries) data.push_back(fields(json_text));
  std::vector<ExportEntry> list;
  for (std::size_t i = 0; i < entries.size(); ++i) list.push_back({entries[i].first, &data[i]});
  SecretString csv;
  Export out;
  EXPECT_TRUE(write_export_csv(csv, list, profile, out.notices).has_value());
  out.csv = std::string(csv.view());
  return out;
}

TEST(ExportCsv, ProfilesWriteTheirColumnsWithGoQuoting) {
  Export chrome = export_csv(
      CsvExportProfile::kChrome,
      {{"web/mail", R"({"url":"","username":"\\.","password":" lead","notes":"a\nb, \"c\""})"},
       {"web/shop", R"({"username":"bob","password":1000000})"}});
  EXPECT_EQ(chrome.csv,
            "name,url,username,password,note\n"
            "web/mail,,\"\\.\",\" lead\",\"a\nb, \"\"c\"\"\"\n"
            "web/shop,,bob,1e+06,\n");
  EXPECT_EQ(chrome.notices, "");
  Export firefox = export_csv(CsvExportProfile::kFirefox,
                              {{"a", R"({"url":"https://a.example","password":"p"})"}});
  EXPECT_EQ(firefox.csv,
            "url,username,password,httpRealm,formActionOrigin,guid,timeCreated,timeLastUsed,"
            "timePasswordChanged\nhttps://a.example,,p,,,,,,\n");
  Export none = export_csv(CsvExportProfile::kApple, {});
  EXPECT_EQ(none.csv, "");
  EXPECT_EQ(none.notices, "");
}

TEST(ExportCsv, TotpSeedsBecomeOtpauthUris) {
  struct Case {
    const char* label;
    std::string path;
    std::string fields;
    std::string cell;
    std::string notice;
  };
  const std::string defaults = "&algorithm=SHA1&digits=6&period=30";
  const Case cases[] = {
      {"plain secret", "work/github", R"({"username":"alice","totp":" JBSWY3DPEHPK3PXP "})",
       "otpauth://totp/github:alice?secret=JBSWY3DPEHPK3PXP&issuer=github" + defaults, ""},
      {"a URI in capitals is copied", "a", R"({"totp":"OTPAUTH://totp/X?secret=AB"})",
       "OTPAUTH://totp/X?secret=AB", ""},
      {"object with its own parameters", "svc",
       R"({"username":"a b","totp":{"secret":"AB","issuer":" My Co ","algorithm":"sha256","digits":8,"period":60}})",
       "otpauth://totp/My%20Co:a%20b?secret=AB&issuer=My%20Co&algorithm=SHA256&digits=8&period=60",
       ""},
      {"digits 8.0 is not a whole number", "svc", R"({"totp":{"secret":"AB","digits":8.0}})",
       "otpauth://totp/svc?secret=AB&issuer=svc" + defaults, ""},
      {"no issuer, no username: the path", "dir/", R"({"totp":"AB"})",
       "otpauth://totp/dir%2F?secret=AB" + defaults, ""},
      {"empty secret", "x", R"({"totp":{"secret":"  "}})", "",
       "export: entry x: TOTP seed has no secret; OTPAuth left empty\n"},
      {"a number", "x", R"({"totp":123})", "",
       "export: entry x: TOTP seed is not a structured value; OTPAuth left empty\n"},
  };
  for (const Case& c : cases) {
    Export out = export_csv(CsvExportProfile::kApple, {{c.path, c.fields}});
    std::string row = out.csv.substr(out.csv.find('\n') + 1);
    std::string cell = row.substr(row.rfind(',') + 1);
    cell.pop_back();  // the line feed
    EXPECT_EQ(cell, c.cell) << c.label;
    EXPECT_EQ(out.notices, c.notice) << c.label;
  }
}

TEST(ExportCsv, NoticesNameWhatAProfileLoses) {
  const std::string entry =
      R"({"chunk_count":2,"file_b64_a.txt":"eA==","file_b64_":"x","notes":"n","password":"p","tags":["a"],"totp":"AB","url":{"x":1}})";
  struct Case {
    CsvExportProfile profile;
    std::string notices;
  };
  const Case cases[] = {
      {CsvExportProfile::kChrome,
       "export: entry e: attachment data omitted; use --format json for a lossless export\n"
       "export: entry e: field \"file_b64_\" is not representable in the chrome CSV profile and "
       "was omitted\n"
       "export: entry e: attachment data omitted; use --format json for a lossless export\n"
       "export: entry e: field \"tags\" is not representable in the chrome CSV profile and was "
       "omitted\n"
       "export: entry e: TOTP seed omitted: the chrome CSV profile has no OTPAuth column\n"
       "export: entry e: field \"url\" has a structured value and was omitted\n"},
      {CsvExportProfile::kFirefox,
       "export: entry e: attachment data omitted; use --format json for a lossless export\n"
       "export: entry e: field \"file_b64_\" is not representable in the firefox CSV profile and "
       "was omitted\n"
       "export: entry e: attachment data omitted; use --format json for a lossless export\n"
       "export: entry e: notes omitted: the firefox CSV profile has no notes column\n"
       "export: entry e: field \"tags\" is not representable in the firefox CSV profile and was "
       "omitted\n"
       "export: entry e: TOTP seed omitted: the firefox CSV profile has no OTPAuth column\n"
       "export: entry e: field \"url\" has a structured value and was omitted\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(export_csv(c.profile, {{"e", entry}}).notices, c.notices)
        << csv_profile_name(c.profile);
  }
}

TEST(ExportValues, GoTextsOfDecodedValues) {
  struct Case {
    std::string json;
    std::string value;   // format_export_value
    std::string scalar;  // export_scalar_text, "-" for none
  };
  const Case cases[] = {
      {"null", "<nil>", "-"},
      {"true", "true", "true"},
      {"\"text\"", "text", "text"},
      {"1.5", "1.5", "1.5"},
      {"1000000", "1e+06", "1e+06"},
      {"123456", "123456", "123456"},
      {"0.0001", "0.0001", "0.0001"},
      {"0.00001", "1e-05", "1e-05"},
      {"1e21", "1e+21", "1e+21"},
      {"-0.0", "-0", "-0"},
      {"1e400", "1e400", "1e400"},
      {R"(["a","b",[1,null]])", "[a b [1 <nil>]]", "-"},
      {R"({"z":1,"a":{"k":"v"},"B":[]})", "map[B:[] a:map[k:v] z:1]", "-"},
  };
  for (const Case& c : cases) {
    json::JsonValue value = value_of(c.json);
    EXPECT_EQ(format_export_value(value).view(), c.value) << c.json;
    auto scalar = export_scalar_text(value);
    EXPECT_EQ(scalar ? std::string(scalar->view()) : "-", c.scalar) << c.json;
  }
}

TEST(ExportValues, JsonNumbersAsGoWritesThem) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {R"({"a":3.0,"b":0.0000001,"c":1e21,"d":1000000,"e":100})",
       R"({"a":3,"b":1e-7,"c":1e+21,"d":1000000,"e":100})"},
      {"[\n  -1.50,\n  0.000001,\n  12345678901234567890\n]",
       "[\n  -1.5,\n  0.000001,\n  12345678901234567000\n]"},
      {R"({"s":"3.0 \"1e21\" \\","t":true,"n":null})",
       R"({"s":"3.0 \"1e21\" \\","t":true,"n":null})"},
      {"[1e400]", "[1e400]"},
  };
  for (const Case& c : cases) EXPECT_EQ(rewrite_export_json_numbers(c.in).view(), c.out) << c.in;
  EXPECT_EQ(format_export_float(1.5e-7, -4, 6, true), "1.5e-07");
  EXPECT_EQ(format_export_float(1.5e-7, -6, 21, false), "1.5e-7");
  EXPECT_EQ(percent_escape_unreserved("a-Z_0.~ /é"), "a-Z_0.~%20%2F%C3%A9");
}

TEST(ExportErrors, TextsAndTheZipFinish) {
  EXPECT_EQ(fmt_export_error({ExportError::Kind::kZip, "x"}), "export zip failed: x");
  EXPECT_EQ(fmt_export_error({ExportError::Kind::kIo, "x"}), "export I/O failed: x");
  EXPECT_EQ(fmt_export_error({ExportError::Kind::kCsv, "x"}), "export CSV failed: x");
  EXPECT_EQ(fmt_export_error({ExportError::Kind::kJson, "x"}), "export JSON failed: x");

  ZipWriter failed;
  auto first = finish_export_zip(failed, unexpected(ExportError{ExportError::Kind::kJson, "bad"}));
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(fmt_export_error(first.error()), "export JSON failed: bad");
  // Finished once already: the writer's own failure is the one reported now.
  auto again = finish_export_zip(failed, {});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(fmt_export_error(again.error()), "export zip failed: zip: write to closed archive");

  ZipWriter zip;
  ASSERT_TRUE(zip.add({.name = "cxf.json"}, as_bytes("{}")).has_value());
  auto archive = finish_export_zip(zip, {});
  ASSERT_TRUE(archive.has_value());
  auto files = read_go_zip_directory(archive->span());
  ASSERT_TRUE(files.has_value());
  EXPECT_EQ(files->front().name, "cxf.json");
}

}  // namespace
}  // namespace quillbox::sync
