// `export` then `import` through the built binary: a vault holding every kind of secret is written
// out in each format and read back into a fresh vault, entry by entry. Python's csv, json and
// zipfile modules read the files as outside programs do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "sync/export/export_document.hpp"
#include "testing/cli_entries.hpp"
#include "testing/cli_vault.hpp"

namespace quillbox::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSeed = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP";

struct Stored {
  std::string path;
  std::string entry;  // the entry's JSON, as write_entry takes it
};

const Stored kStored[] = {
    {"cards/visa",
     R"({"data":{"card_number":"4111111111111111","cardholder":"Ann Lee","cvc":"123",)"
     R"("expiry_month":"05","expiry_year":"2031","subtype":"card"},)"
     R"("secret_meta":{"type":"payment"}})"},
    {"notes/recovery", R"({"data":{"notes":"line one\nline \"two\", with a comma"}})"},
    {"ssh/deploy",
     R"({"data":{"private_key":"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n)"
     R"(-----END OPENSSH PRIVATE KEY-----\n"},"secret_meta":{"type":"ssh_key"}})"},
    {"api/service", R"({"data":{"api_key":"ak_4f9c2e7b1d","PIN":"0042","region":"eu-west-1"}})"},
    {"files/scan", R"({"data":{"notes":"has a file","file_b64_scan.txt":"aGVsbG8="}})"},
};

// The vault of every kind: the login through `add`, as a person makes it, the others as stored.
class RoundTrip : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    source_ = new CliVault();
    RunResult added = source_->run_unlocked(
        {"add", "web/github", "--username", "ann", "--value", "Qv7#mL2!xR9$wT4k", "--url",
         "https://github.com/login", "--notes", "two\nlines", "--totp-secret", std::string(kSeed),
         "--totp-issuer", "GitHub", "--totp-account", "ann"});
    ASSERT_EQ(added.exit_status, 0) << added.err;
    for (const Stored& stored : kStored) source_->write_entry(stored.path, stored.entry);
  }
  static void TearDownTestSuite() {
    delete source_;
    source_ = nullptr;
  }

  static std::vector<std::string> paths() {
    std::vector<std::string> all = {"web/github"};
    for (const Stored& stored : kStored) all.push_back(stored.path);
    return all;
  }

  // The export written to a file; what it printed on standard error.
  static std::string export_to(const std::string& format, const fs::path& file) {
    RunResult exported =
        source_->run_unlocked({"--output", file.string(), "export", "--format", format, "--yes"});
    EXPECT_EQ(exported.exit_status, 0) << exported.err;
    return exported.err;
  }

  static inline CliVault* source_ = nullptr;
};

// The entry's data to compare: attachment data left out (a format that cannot carry it says
// so), and a TOTP seed with the parameters it is read with when it does not name them.
std::string comparable(const CliVault& vault, std::string_view path) {
  std::optional<store::Entry> entry = stored_entry(vault, path);
  if (!entry) return "<missing>";
  json::JsonObject object;
  for (const auto& [name, value] : entry->data) {
    if (sync::is_attachment_field(name)) continue;
    json::JsonValue copy = value;
    if (name == "totp" && copy.is_object()) {
      json::JsonObject& totp = copy.as_object();
      if (!totp.find("algorithm")) totp.set("algorithm", "SHA1");
      if (!totp.find("digits")) totp.set("digits", json::JsonNumber::from_int(6));
      if (!totp.find("period")) totp.set("period", json::JsonNumber::from_int(30));
    }
    object.set(name, std::move(copy));
  }
  json::JsonWriter writer(json::JsonEscaping::kStandard);
  writer.value(json::JsonValue(std::move(object)), json::MemberOrder::kSorted);
  return writer.take();
}

RunResult python(std::string_view script, const fs::path& file) {
  return run_program({"python3", "-c", std::string(script), file.string()});
}

// The program's own CSV and CXF exports come back whole: paths, every field, TOTP and notes.
TEST_F(RoundTrip, CsvAndCxfGiveBackEveryEntry) {
  struct Case {
    std::string format;
    std::string file;
    std::vector<std::string> import_words;
  };
  const Case cases[] = {
      {"csv", "vault.csv", {"--format", "csv"}},
      {"cxf", "vault.zip", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    fs::path file = source_->home().home() / c.file;
    std::string notices = export_to(c.format, file);
    EXPECT_NE(notices.find("files/scan"), std::string::npos) << notices;
    EXPECT_NE(notices.find("attachment data omitted"), std::string::npos) << notices;

    CliVault fresh;
    std::vector<std::string> words = {"import", file.string()};
    words.insert(words.end(), c.import_words.begin(), c.import_words.end());
    RunResult imported = fresh.run_unlocked(words);
    ASSERT_EQ(imported.exit_status, 0) << imported.err;
    EXPECT_NE(imported.out.find("Import summary: 6 imported, 0 skipped\n"), std::string::npos)
        << imported.out;
    EXPECT_EQ(imported.err, "");
    for (const std::string& path : paths()) {
      EXPECT_EQ(comparable(fresh, path), comparable(*source_, path)) << path;
    }
  }
}

// Outside readers: Python reads the CSV's rows, the JSON array and the CXF archive's one
// document, and finds every entry; the JSON export alone keeps attachment data.
TEST_F(RoundTrip, FilesReadAsOutsideProgramsReadThem) {
  fs::path csv = source_->home().home() / "outside.csv";
  export_to("csv", csv);
  RunResult rows = python(
      "import csv,sys\n"
      "rows=list(csv.DictReader(open(sys.argv[1],newline='')))\n"
      "print(' '.join(r['path'] for r in rows))\n"
      "g=[r for r in rows if r['path']=='web/github'][0]\n"
      "print(g['totp'].split('?')[0], g['notes']=='two\\nlines', g['region']=='')\n",
      csv);
  EXPECT_EQ(rows.out,
            "api/service cards/visa files/scan notes/recovery ssh/deploy web/github\n"
            "otpauth://totp/GitHub:ann True True\n")
      << rows.err;

  fs::path json = source_->home().home() / "outside.json";
  export_to("json", json);
  RunResult array = python(
      "import json,sys\n"
      "doc=json.load(open(sys.argv[1]))\n"
      "print(' '.join(e['path'] for e in doc))\n"
      "print(sorted(doc[2]['data']))\n",
      json);
  EXPECT_EQ(array.out,
            "api/service cards/visa files/scan notes/recovery ssh/deploy web/github\n"
            "['file_b64_scan.txt', 'notes']\n")
      << array.err;

  fs::path zip = source_->home().home() / "outside.zip";
  export_to("cxf", zip);
  RunResult archive = python(
      "import json,sys,zipfile\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "print(z.namelist(), z.testzip())\n"
      "doc=json.loads(z.read('cxf.json'))\n"
      "items=doc['accounts'][0]['items']\n"
      "print(' '.join(i['title'] for i in items))\n"
      "print(sorted(c['type'] for i in items for c in i['credentials']))\n",
      zip);
  EXPECT_EQ(archive.out,
            "['cxf.json'] None\n"
            "api/service cards/visa files/scan notes/recovery ssh/deploy web/github\n"
            "['basic-auth', 'credit-card', 'custom-fields', 'note', 'note', 'note', "
            "'ssh-key', 'totp']\n")
      << archive.err;
}

// The password managers' CSV profiles hold a login's fields and no more; the export names every
// field it leaves out, and the import of the file gives back what it held.
TEST_F(RoundTrip, ProfilesCarryTheLoginAndNameTheRest) {
  struct Case {
    std::string format;
    std::string login_path;  // where the login comes back
    std::string login;       // its data
  };
  const std::string totp =
      R"("totp":{"account_name":"ann","algorithm":"SHA1","digits":6,"issuer":"GitHub",)"
      R"("period":30,"secret":")" +
      std::string(kSeed) + R"("})";
  const Case cases[] = {
      {"apple", "web/github",
       R"({"notes":"two\nlines","password":"Qv7#mL2!xR9$wT4k",)" + totp +
           R"(,"url":"https://github.com/login","username":"ann"})"},
      {"chrome", "web/github",
       R"({"notes":"two\nlines","password":"Qv7#mL2!xR9$wT4k","url":"https://github.com/login",)"
       R"("username":"ann"})"},
      {"firefox", "github.com",
       R"({"password":"Qv7#mL2!xR9$wT4k","url":"https://github.com/login","username":"ann"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    fs::path file = source_->home().home() / (c.format + ".csv");
    std::string notices = export_to(c.format, file);
    EXPECT_NE(notices.find("export: entry cards/visa: field \"card_number\" is not representable"),
              std::string::npos)
        << notices;
    EXPECT_NE(notices.find("export: entry api/service: field \"region\""), std::string::npos);

    CliVault fresh;
    RunResult imported = fresh.run_unlocked({"import", file.string()});
    ASSERT_EQ(imported.exit_status, 0) << imported.err;
    EXPECT_EQ(comparable(fresh, c.login_path), c.login);
  }
}

}  // namespace
}  // namespace quillbox::test
