#include "store/identity/reencrypt_journal.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testing/test_vault.hpp"
#include "testing/testing.hpp"

namespace quillbox::store {
namespace {

namespace fs = std::filesystem;
using test::TestVault;

TEST(JournalJson, ReadsTheObjectAndTheArrayForm) {
  const std::string object =
      R"({"version":1,"entries":[{"path":"/v/entries/a.age","temp":"/v/entries/.a.age.reencrypt-1.tmp",)"
      R"("backup":"/v/entries/.a.age.reencrypt-1.backup","digest":"ab","installed":true,"extra":[1]},)"
      R"({"path":"/v/entries/b.age","temp":null,"backup":""}]})";
  auto journal = parse_journal_json(object);
  ASSERT_TRUE(journal) << journal.error().text();
  EXPECT_EQ(journal->version, 1u);
  ASSERT_EQ(journal->entries.size(), 2u);
  EXPECT_EQ(journal->entries[0].temp, "/v/entries/.a.age.reencrypt-1.tmp");
  EXPECT_EQ(journal->entries[0].backup, "/v/entries/.a.age.reencrypt-1.backup");
  EXPECT_EQ(journal->entries[0].digest, "ab");
  EXPECT_TRUE(journal->entries[0].installed);
  EXPECT_FALSE(journal->entries[1].installed);
  EXPECT_EQ(journal->entries[1].temp, std::nullopt);
  EXPECT_EQ(journal->entries[1].backup, std::nullopt);
  EXPECT_EQ(journal->entries[1].digest, "");

  auto array = parse_journal_json(R"([1,[{"path":"/v/entries/a.age","digest":""}]])");
  ASSERT_TRUE(array) << array.error().text();
  EXPECT_EQ(array->entries.size(), 1u);

  Journal written{
      1, {{"/v/entries/a.age", "/v/entries/.a.age.reencrypt-1.tmp", std::nullopt, "ab", true}}};
  std::string text = serialize_journal_json(written);
  EXPECT_EQ(text,
            R"({"version":1,"entries":[{"path":"/v/entries/a.age",)"
            R"("temp":"/v/entries/.a.age.reencrypt-1.tmp","digest":"ab","installed":true}]})");
  EXPECT_EQ(parse_journal_json(text).value(), written);
}

TEST(JournalJson, RefusalsNameWhatWasExpected) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;  // the display text of journal_parse_error
  };
  const std::string prefix = "invalid vault config: parse re-encryption journal: ";
  const Case cases[] = {
      {"missing entries", R"({"version":1})",
       prefix + "missing field `entries` at line 1 column 13"},
      {"missing path", R"({"version":1,"entries":[{"digest":""}]})",
       prefix + "missing field `path` at line 1 column 37"},
      {"repeated member", R"({"version":1,"version":1,"entries":[]})",
       prefix + "duplicate field `version` at line 1 column 22"},
      {"journal not an object", "7",
       prefix + "invalid type: integer `7`, expected struct Journal at line 1 column 1"},
      {"entries not an array", R"({"version":1,"entries":{}})",
       prefix + "invalid type: map, expected bounded journal entries at line 1 column 23"},
      {"record not an object", R"({"version":1,"entries":["x"]})",
       prefix + "invalid type: string \"x\", expected struct JournalEntry at line 1 column 27"},
      {"digest not a string", R"({"version":1,"entries":[{"path":"/a","digest":5}]})",
       prefix + "invalid type: integer `5`, expected a string at line 1 column 47"},
      {"version past u32", R"({"version":4294967296,"entries":[]})",
       prefix + "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {"negative version", R"({"version":-1,"entries":[]})",
       prefix + "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {"syntax", R"({"version":1,)", prefix + "EOF while parsing a value at line 1 column 13"},
  };
  for (const Case& c : cases) {
    auto journal = parse_journal_json(c.text);
    ASSERT_FALSE(journal) << c.name;
    StoreError error = journal_parse_error(journal.error());
    EXPECT_EQ(error.kind, StoreErrorKind::kInvalidConfig) << c.name;
    EXPECT_EQ(error.display(), c.message) << c.name;
  }
}

TEST(JournalJson, RecordCountAndPathTextAreBounded) {
  auto records = [](std::size_t count, std::size_t path_length) {
    std::string path = "/" + std::string(path_length - 1, 'p');
    std::string text = R"({"version":1,"entries":[)";
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) text.push_back(',');
      text += R"({"path":")" + path + R"("})";
    }
    return text + "]}";
  };
  struct Case {
    const char* name;
    std::size_t count;
    std::size_t path_length;
    bool ok;
  };
  const Case cases[] = {
      {"100000 records", kJournalRecordLimit, 1, true},
      {"100001 records", kJournalRecordLimit + 1, 1, false},
      {"8 MiB of paths", 8, kJournalPathTextLimit / 8, true},
      {"a byte past 8 MiB of paths", 8 + 1, kJournalPathTextLimit / 8, false},
  };
  for (const Case& c : cases) {
    auto journal = parse_journal_json(records(c.count, c.path_length));
    EXPECT_EQ(journal.has_value(), c.ok) << c.name;
    if (!journal) {
      EXPECT_EQ(journal_parse_error(journal.error()).kind, StoreErrorKind::kResourceLimit)
          << c.name;
    }
  }
}

TEST(JournalArtifacts, NamesTheCommandMakes) {
  struct Case {
    std::string name;
    std::string suffix;
    bool accepted;
  };
  const Case cases[] = {
      {".github.age.reencrypt-1-2-3.tmp", ".tmp", true},
      {".github.age.reencrypt-.tmp", ".tmp", false},
      {".github.age.reencrypt-0123456789abcdefABCDEF01", ".tmp", true},
      {".github.age.reencrypt-0123456789abcdefABCDEF0", ".tmp", false},
      {".github.age.reencrypt-0123456789abcdefABCDEF0g", ".tmp", false},
      {".reencrypt-a1B2", ".tmp", true},
      {".reencrypt-", ".tmp", false},
      {".reencrypt-a-b", ".tmp", false},
      {"github.tmp", ".tmp", false},
      {".other.age.reencrypt-1.tmp", ".tmp", false},
      {".github.age.reencrypt-1.backup", ".tmp", false},
      {".github.age.reencrypt-1.backup", ".backup", true},
      {".github.age.backup.reencrypt-0123456789abcdef01234567", ".backup", true},
      {".github.age.backup.reencrypt-0123456789abcdef0123456", ".backup", false},
      {"github.age.reencrypt-backup", ".backup", true},
      {"github.age.reencrypt-backup.", ".backup", true},
      {"github.age.reencrypt-backup.12", ".backup", true},
      {"github.age.reencrypt-backup.1a", ".backup", false},
      {".reencrypt-a1B2", ".backup", false},
      {".github.age.reencrypt-1.tmp", ".bak", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_expected_artifact_name(c.name, "github.age", c.suffix), c.accepted)
        << c.name << " as " << c.suffix;
  }
}

TEST(JournalArtifacts, RecordsAreCheckedBeforeAnythingIsTouched) {
  TestVault vault;
  fs::create_directories(vault.at("entries/work"));
  fs::create_directories(vault.dir / "outside");
  fs::create_directory_symlink(vault.dir / "outside", vault.at("entries/linked"));
  test::write_file(vault.at("entries/plain-file"), "");
  std::string root = vault.store->root();
  std::string entries = root + "/entries/";
  struct Case {
    const char* name;
    JournalEntry entry;
    StoreErrorKind kind;
    std::string text;  // the display text; empty when the record passes
  };
  auto record = [](std::string path, std::optional<std::string> temp,
                   std::optional<std::string> backup, std::string digest) {
    return JournalEntry{std::move(path), std::move(temp), std::move(backup), std::move(digest)};
  };
  const std::string ok_temp = entries + ".github.age.reencrypt-1-2-3.tmp";
  const std::string ok_backup = entries + ".github.age.reencrypt-1-2-3.backup";
  const Case cases[] = {
      {"plain record", record(entries + "github.age", ok_temp, ok_backup, "ab"),
       StoreErrorKind::kMessage, ""},
      {"nested entry", record(entries + "work/aws.age", std::nullopt, std::nullopt, ""),
       StoreErrorKind::kMessage, ""},
      {"outside entries", record(root + "/github.age", std::nullopt, std::nullopt, ""),
       StoreErrorKind::kUnsafePath, "vault path is unsafe: " + root + "/github.age"},
      {"not .age", record(entries + "github.txt", std::nullopt, std::nullopt, ""),
       StoreErrorKind::kUnsafePath, "vault path is unsafe: " + entries + "github.txt"},
      {"only .age", record(entries + ".age", std::nullopt, std::nullopt, ""),
       StoreErrorKind::kUnsafePath, "vault path is unsafe: " + entries + ".age"},
      {"dot-dot", record(entries + "../entries/github.age", std::nullopt, std::nullopt, ""),
       StoreErrorKind::kUnsafePath, "vault path is unsafe: " + entries + "../entries/github.age"},
      {"dot", record(entries + "./github.age", std::nullopt, std::nullopt, ""),
       StoreErrorKind::kUnsafePath, "vault path is unsafe: " + entries + "./github.age"},
      {"relative", record("entries/github.age", std::nullopt, std::nullopt, ""),
       StoreErrorKind::kUnsafePath, "vault path is unsafe: entries/github.age"},
      {"another vault", record((vault.dir / "outside/entries/a.age").string(), {}, {}, ""),
       StoreErrorKind::kUnsafePath,
       "vault path is unsafe: " + (vault.dir / "outside/entries/a.age").string()},
      {"missing directory", record(entries + "gone/a.age", std::nullopt, std::nullopt, ""),
       StoreErrorKind::kUnsafePath, "vault path is unsafe: " + entries + "gone/a.age"},
      {"linked directory", record(entries + "linked/a.age", std::nullopt, std::nullopt, ""),
       StoreErrorKind::kSymlink, "vault path is a symlink: " + entries + "linked"},
      {"file as directory", record(entries + "plain-file/a.age", std::nullopt, std::nullopt, ""),
       StoreErrorKind::kNotRegularFile,
       "vault path is not a regular file: " + entries + "plain-file"},
      {"temp in another directory",
       record(entries + "github.age", entries + "work/.github.age.reencrypt-1.tmp", {}, "ab"),
       StoreErrorKind::kUnsafePath,
       "vault path is unsafe: " + entries + "work/.github.age.reencrypt-1.tmp"},
      {"temp of another name", record(entries + "github.age", entries + "github.tmp", {}, "ab"),
       StoreErrorKind::kUnsafePath, "vault path is unsafe: " + entries + "github.tmp"},
      {"temp is the target", record(entries + "github.age", entries + "github.age", {}, "ab"),
       StoreErrorKind::kUnsafePath, "vault path is unsafe: " + entries + "github.age"},
      {"backup named as a temp", record(entries + "github.age", {}, ok_temp, "ab"),
       StoreErrorKind::kUnsafePath, "vault path is unsafe: " + ok_temp},
      {"backup without digest", record(entries + "github.age", {}, ok_backup, ""),
       StoreErrorKind::kInvalidConfig,
       "invalid vault config: journal artifact has no ciphertext digest"},
      {"temp without digest", record(entries + "github.age", ok_temp, {}, ""),
       StoreErrorKind::kInvalidConfig,
       "invalid vault config: journal artifact has no ciphertext digest"},
  };
  for (const Case& c : cases) {
    auto checked = check_journal_artifact(*vault.store, c.entry);
    if (c.text.empty()) {
      ASSERT_TRUE(checked) << c.name << ": " << checked.error().display();
      EXPECT_EQ(checked->target.absolute, c.entry.path) << c.name;
      EXPECT_TRUE(checked->target.relative.starts_with("entries/")) << c.name;
      continue;
    }
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error().kind, c.kind) << c.name;
    EXPECT_EQ(checked.error().display(), c.text) << c.name;
  }
}

}  // namespace
}  // namespace quillbox::store
