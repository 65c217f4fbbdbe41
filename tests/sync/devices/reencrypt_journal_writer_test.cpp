// The re-encryption's journal steps: the paths it records, the names it allocates, reading the
// journal back through the store's checks, and removing what a run leaves.
#include "sync/devices/reencrypt_journal_writer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "store/store_clock.hpp"
#include "testing/test_vault.hpp"
#include "testing/testing.hpp"

namespace quillbox::sync {
namespace {

namespace fs = std::filesystem;
using test::TestVault;
using test::write_file;

TEST(ReencryptJournalWriter, JournalPathsStayInsideTheRoot) {
  struct Case {
    const char* path;
    const char* error;  // nullptr: accepted unchanged
  };
  const Case cases[] = {
      {"/v/entries/a.age", nullptr},
      {"/v/entries/work/a.age", nullptr},
      {"/v/entries/../../etc/passwd", "journal path escapes vault: /v/entries/../../etc/passwd"},
      {"/other/entries/a.age", "journal path escapes vault: /other/entries/a.age"},
      {"/v", "journal path escapes vault: /v"},
      {"/vault/entries/a.age", "journal path escapes vault: /vault/entries/a.age"},
      {"/v/entries/\xff.age", "journal path is not valid UTF-8: /v/entries/\xEF\xBF\xBD.age"},
  };
  for (const Case& c : cases) {
    auto path = journal_path_for("/v", c.path);
    if (c.error == nullptr) {
      ASSERT_TRUE(path) << c.path << ": " << path.error();
      EXPECT_EQ(*path, c.path);
    } else {
      ASSERT_FALSE(path) << c.path;
      EXPECT_EQ(path.error(), c.error);
    }
  }
}

TEST(ReencryptJournalWriter, ArtifactNamesSkipTakenOnesAndGiveUpAfterAHundred) {
  TestVault vault;
  fs::create_directories(vault.at("entries/work"));
  auto first = allocate_reencryption_artifact(*vault.store, "entries/work/aws.age", "tmp", "17", 3);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "entries/work/.aws.age.reencrypt-17-3-0.tmp");
  EXPECT_TRUE(store::is_expected_artifact_name(".aws.age.reencrypt-17-3-0.tmp", "aws.age", ".tmp"))
      << "the store's replay accepts the names the writer makes";

  write_file(vault.at(*first), "");
  EXPECT_EQ(
      allocate_reencryption_artifact(*vault.store, "entries/work/aws.age", "tmp", "17", 3).value(),
      "entries/work/.aws.age.reencrypt-17-3-1.tmp");
  for (int attempt = 1; attempt < 100; ++attempt) {
    write_file(vault.at("entries/work/.aws.age.reencrypt-17-3-" + std::to_string(attempt) + ".tmp"),
               "");
  }
  auto exhausted =
      allocate_reencryption_artifact(*vault.store, "entries/work/aws.age", "tmp", "17", 3);
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error(), "could not allocate re-encryption tmp file");
}

TEST(ReencryptJournalWriter, ReadBackThroughTheStoresChecks) {
  TestVault vault;
  std::string root = vault.store->root();
  auto missing = read_reencrypt_journal(*vault.store);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "re-encryption journal is missing");

  write_file(vault.at("entries/a.age"), "x");
  store::Journal journal{
      1,
      {{root + "/entries/a.age", root + "/entries/.a.age.reencrypt-1-0-0.tmp",
        root + "/entries/.a.age.reencrypt-1-0-0.backup", std::string(64, 'a'), false}}};
  ASSERT_TRUE(write_reencrypt_journal(*vault.store, journal));
  EXPECT_EQ(read_reencrypt_journal(*vault.store).value(), journal);

  struct Case {
    const char* name;
    std::string text;
    std::string error;  // the start of the message
  };
  const Case cases[] = {
      {"version 2", R"({"version":2,"entries":[]})", "unsupported re-encryption journal version 2"},
      {"no path", R"({"version":1,"entries":[{"digest":""}]})", "parse re-encryption journal: "},
      {"outside entries", R"({"version":1,"entries":[{"path":")" + root + R"(/config.yaml"}]})",
       "vault path is unsafe: "},
      {"staged file elsewhere",
       R"({"version":1,"entries":[{"path":")" + root + R"(/entries/a.age","temp":")" + root +
           R"(/.a.age.reencrypt-1.tmp","digest":"ab"}]})",
       "vault path is unsafe: "},
      {"artifact without digest",
       R"({"version":1,"entries":[{"path":")" + root + R"(/entries/a.age","temp":")" + root +
           R"(/entries/.a.age.reencrypt-1.tmp"}]})",
       "invalid vault config: journal artifact has no ciphertext digest"},
  };
  for (const Case& c : cases) {
    write_file(vault.at(".reencrypt.journal"), c.text);
    auto read = read_reencrypt_journal(*vault.store);
    ASSERT_FALSE(read) << c.name;
    EXPECT_TRUE(read.error().starts_with(c.error)) << c.name << ": " << read.error();
  }
}

TEST(ReencryptJournalWriter, RemovalAndVerification) {
  TestVault vault;
  std::string root = vault.store->root();
  ASSERT_TRUE(remove_reencrypt_journal(*vault.store)) << "a journal already gone";

  write_file(vault.at("entries/a.age"), "new");
  write_file(vault.at("entries/.a.age.reencrypt-1-0-0.backup"), "old");
  store::Journal journal{
      1,
      {{root + "/entries/a.age", std::nullopt, root + "/entries/.a.age.reencrypt-1-0-0.backup",
        store::hash_sha256_hex(as_bytes("new")), false}}};
  auto not_installed = verify_installed_targets(*vault.store, journal);
  ASSERT_FALSE(not_installed);
  EXPECT_EQ(not_installed.error(),
            "re-encryption journal entry is not installed: " + root + "/entries/a.age");
  journal.entries[0].installed = true;
  EXPECT_TRUE(verify_installed_targets(*vault.store, journal));
  write_file(vault.at("entries/a.age"), "changed");
  auto changed = verify_installed_targets(*vault.store, journal);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "installed target changed: " + root + "/entries/a.age");

  ASSERT_TRUE(write_reencrypt_journal(*vault.store, journal));
  ASSERT_TRUE(remove_journal_artifacts(*vault.store, journal));
  EXPECT_FALSE(fs::exists(vault.at("entries/.a.age.reencrypt-1-0-0.backup")));
  EXPECT_TRUE(fs::exists(vault.at("entries/a.age")));
  ASSERT_TRUE(remove_reencrypt_journal(*vault.store));
  EXPECT_FALSE(fs::exists(vault.at(".reencrypt.journal")));
}

}  // namespace
}  // namespace quillbox::sync
