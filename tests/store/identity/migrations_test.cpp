#include "store/identity/migrations.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "crypto/age/age_file.hpp"
#include "store/entries/entry_names.hpp"
#include "store/entries/entry_read.hpp"
#include "store/entries/entry_write.hpp"
#include "store/entries/search.hpp"
#include "store/identity/reencrypt_journal.hpp"
#include "store/manifest/manifest.hpp"
#include "store/store_clock.hpp"
#include "store/vault/vault_lock.hpp"
#include "testing/age_keys.hpp"
#include "testing/crash_file_ops.hpp"
#include "testing/sample_entries.hpp"
#include "testing/test_vault.hpp"

namespace quillbox::store {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TestVault;
using test::write_file;

std::set<std::string> files_below(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& item : fs::recursive_directory_iterator(dir)) {
    if (item.is_regular_file()) out.insert(fs::relative(item.path(), dir).string());
  }
  return out;
}

std::string pseudonymized(const TestVault& vault, std::string_view name) {
  return entry_storage_relative(name, true, vault.identity).value();
}

TEST(LegacyMigration, MovesRootEntriesUnderEntriesOnce) {
  TestVault vault;
  test::write_root_entry(vault, "github", R"({"data":{"password":"old"}})");
  test::write_root_entry(vault, "work/aws", R"({"data":{"key":"root"}})");
  test::write_root_entry(vault, "taken", R"({"data":{"where":"root"}})");
  write_file(vault.at("entries/taken.age"), "the entry file already there");
  ASSERT_TRUE(migrate_legacy_entries(*vault.store));
  EXPECT_EQ(files_below(vault.at("entries")),
            (std::set<std::string>{"github.age", "work/aws.age", "taken.age"}));
  EXPECT_EQ(read_file(vault.at("entries/taken.age")), "the entry file already there");
  EXPECT_TRUE(fs::exists(vault.at("taken.age"))) << "a taken target leaves the root file";
  EXPECT_FALSE(fs::exists(vault.at("github.age")));
  EXPECT_EQ(read_file(vault.at(".quillbox-migrated")), "");
  SharedReadBudget budget;
  auto moved = load_entry(*vault.store, "github", vault.identity, budget);
  ASSERT_TRUE(moved) << moved.error().display();
  EXPECT_EQ(moved->data, test::entry_from_json(R"({"data":{"password":"old"}})").data);

  // Once marked, root files stay where they are.
  test::write_root_entry(vault, "later", R"({"data":{}})");
  ASSERT_TRUE(migrate_legacy_entries(*vault.store));
  EXPECT_TRUE(fs::exists(vault.at("later.age")));
}

TEST(LegacyMigration, AVaultOfTheEarlierToolIsNotTouchedWithoutItsBackup) {
  TestVault vault({.marked = false});
  test::write_root_entry(vault, "github", R"({"data":{}})");
  auto migrated = migrate_legacy_entries(*vault.store);
  ASSERT_FALSE(migrated);
  EXPECT_EQ(migrated.error().kind, StoreErrorKind::kDataSafety);
  EXPECT_TRUE(fs::exists(vault.at("github.age")));
  EXPECT_FALSE(fs::exists(vault.at(".quillbox-migrated")));
}

// A plain vault with the samples under "entries/" and one entry at the root.
struct PlainVault {
  PlainVault() {
    test::write_sample_entries(vault);
    test::write_root_entry(vault, "legacy", R"({"data":{"pin":"1234"}})");
  }

  Result<PseudonymizeReport, StoreError> migrate() {
    return with_vault_lock(
        *vault.store, [&] { return migrate_pseudonymize_paths(*vault.store, vault.identity); });
  }

  // The finished migration, as the next command sees the vault.
  void expect_migrated(const std::string& label) {
    vault.reopen();
    ASSERT_TRUE(vault.store->config().pseudonymize_paths) << label;
    test::expect_sample_entries(*vault.store, vault.identity, label);
    SharedReadBudget budget;
    auto legacy = load_entry(*vault.store, "legacy", vault.identity, budget);
    ASSERT_TRUE(legacy) << label << ": " << legacy.error().display();
    std::set<std::string> expected = {pseudonymized(vault, "legacy")};
    for (const auto& sample : test::kSampleEntries) {
      expected.insert(pseudonymized(vault, sample.name));
    }
    // A crash may leave the temporary file of an interrupted write; only entry files count.
    std::set<std::string> files;
    for (const std::string& file : files_below(vault.at("entries"))) {
      if (file.ends_with(".age")) files.insert("entries/" + file);
    }
    EXPECT_EQ(files, expected) << label;
    EXPECT_EQ(files_below(vault.root).count("legacy.age"), 0u) << label;
    auto manifest = read_manifest(*vault.store, vault.identity);
    ASSERT_TRUE(manifest) << label << ": " << manifest.error().display();
    EXPECT_EQ(manifest->entries.size(), std::size(test::kSampleEntries) + 1) << label;
    EXPECT_EQ(read_file(vault.at(".quillbox-layout")), kLayoutMarkerContent) << label;
    auto names = search_entries(*vault.store, vault.identity);
    ASSERT_TRUE(names) << label << ": " << names.error().display();
    EXPECT_EQ(*names, (std::vector<std::string>{"github", "legacy", "notes", "work/aws"})) << label;
  }

  TestVault vault;
};

TEST(PseudonymizeMigration, MovesEveryEntryAndSwitchesTheVault) {
  PlainVault v;
  write_file(v.vault.at("recipients.txt"), std::string(test::kAgeSecondRecipient) + "\n");
  auto report = v.migrate();
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(report->moved, 4u);
  EXPECT_EQ(report->manifest_entries, 4u);
  v.expect_migrated("first run");
  EXPECT_EQ(read_file(v.vault.at(".quillbox-migrated")), "");
  EXPECT_NE(read_file(v.vault.at("config.yaml")).find("pseudonymize_paths: true"),
            std::string::npos);

  SharedReadBudget budget;
  auto entry = load_entry(*v.vault.store, "github", v.vault.identity, budget);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->path, "github");
  EXPECT_EQ(entry->meta.version, 2);
  ASSERT_EQ(entry->meta.write_history.size(), 1u);
  // Moved entries are sealed to the vault identity alone.
  std::string file = read_file(v.vault.at(pseudonymized(v.vault, "github")));
  EXPECT_FALSE(
      crypto::decrypt_age(as_bytes(file), test::fixture_identity(test::kAgeSecondIdentity)));

  // A second run finds everything in place and changes no entry, manifest or configuration.
  test::FaultFileOps ops;
  v.vault.reopen(ops);
  auto again = v.migrate();
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(again->moved, 0u);
  for (const std::string& call : ops.calls) {
    bool writes = call.starts_with("renameat") || call.starts_with("linkat");
    EXPECT_TRUE(!writes || call == "renameat .quillbox-layout") << call;
  }
  v.vault.reopen();
}

TEST(PseudonymizeMigration, RefusesWhatItCannotMoveSafely) {
  struct Case {
    const char* name;
    std::function<void(TestVault&)> arrange;
    std::string message;
  };
  const Case cases[] = {
      {"pending re-encryption",
       [](TestVault& vault) { write_file(vault.at(kJournalFileName), "{not even read"); },
       "invalid vault config: pending re-encryption recovery; run quillbox verify --rebuild "
       "locally first"},
      {"a file that names another entry",
       [](TestVault& vault) {
         Entry other = test::entry_from_json(R"({"path":"github","data":{"x":"y"}})");
         std::vector<crypto::Recipient> own = {
             crypto::parse_recipient(test::kAgeRecipient).value()};
         write_file(vault.at("entries/other.age"),
                    std::string(as_text(encrypt_entry("other", other, own).value().span())));
       },
       "invalid vault config: cannot recover a logical name for pseudonymized entry"},
      {"two files for one name in a pseudonymized vault",
       [](TestVault& vault) {
         write_file(vault.at("config.yaml"), "vault:\n  pseudonymize_paths: true\n");
         vault.reopen();
         ASSERT_TRUE(write_entry(*vault.store, "github",
                                 test::entry_from_json(R"({"data":{"password":"new"}})"),
                                 vault.identity, test::kSampleWriteTime));
         // The plain file of the same name is still listed in the manifest.
         std::string plain = read_file(vault.at("entries/github.age"));
         auto manifest = read_manifest(*vault.store, vault.identity).value();
         manifest.entries["github"].sha256 = hash_sha256_hex(as_bytes(plain));
         manifest.entries["github"].size = plain.size();
         ASSERT_TRUE(write_manifest(*vault.store, manifest, vault.identity));
       },
       "invalid vault config: pseudonymize migration target already exists"},
  };
  for (const Case& c : cases) {
    PlainVault v;
    c.arrange(v.vault);
    std::set<std::string> before = files_below(v.vault.root);
    before.insert(".lock");  // the command holds the vault lock
    std::string config = read_file(v.vault.at("config.yaml"));
    auto report = v.migrate();
    ASSERT_FALSE(report) << c.name;
    EXPECT_EQ(report.error().display(), c.message) << c.name;
    EXPECT_EQ(files_below(v.vault.root), before) << c.name;
    EXPECT_EQ(read_file(v.vault.at("config.yaml")), config) << c.name;
  }
}

TEST(PseudonymizeMigration, ARunStoppedAtAnyStepLosesNothingAndTheNextRunFinishes) {
  test::MemoryTempDirs in_memory;
  for (int crash = 1;; ++crash) {
    std::string label = "crashed at change " + std::to_string(crash);
    PlainVault v;
    test::CrashingFileOps ops(crash);
    v.vault.reopen(ops);
    auto first = v.migrate();
    bool crashed = ops.crashed();
    v.vault.reopen();
    if (!crashed) {
      ASSERT_TRUE(first) << label << ": " << first.error().display();
      v.expect_migrated(label);
      break;
    }
    // Nothing is lost: every entry is still in a file that opens with the vault identity.
    EXPECT_EQ(test::names_in_entry_files(*v.vault.store, v.vault.identity, label),
              (std::set<std::string>{"github", "legacy", "notes", "work/aws"}))
        << label;
    // The command run again finishes the move.
    auto again = v.migrate();
    ASSERT_TRUE(again) << label << ": " << again.error().display();
    v.expect_migrated(label);
  }
}

}  // namespace
}  // namespace quillbox::store
