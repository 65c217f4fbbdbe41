#include "store/vault/vault_open.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "store/identity/migrations.hpp"
#include "store/identity/reencrypt_journal.hpp"
#include "store/vault/generation_marker.hpp"
#include "testing/age_keys.hpp"
#include "testing/fault_file_ops.hpp"
#include "testing/reencryption.hpp"
#include "testing/sample_entries.hpp"
#include "testing/test_vault.hpp"
#include "testing/testing.hpp"

namespace quillbox::store {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TestVault;
using test::write_file;

TEST(LayoutMarker, WrittenOnlyWhenTheConfigurationAsksForIt) {
  struct Case {
    const char* name;
    bool pseudonymize;
    const char* existing;  // the marker's content before, or null for none
    const char* after;     // after apply_layout_marker, or null for none
  };
  const Case cases[] = {
      {"plain vault", false, nullptr, nullptr},
      {"plain vault keeps a stray marker", false, "junk", "junk"},
      {"pseudonymized", true, nullptr, "pseudonymize_paths: true\n"},
      {"no line feed is no marker", true, "pseudonymize_paths: true", "pseudonymize_paths: true\n"},
      {"present", true, "pseudonymize_paths: true\nmore", "pseudonymize_paths: true\nmore"},
  };
  for (const Case& c : cases) {
    TestVault vault(c.pseudonymize);
    ASSERT_TRUE(mark_vault_created(vault.root.string())) << c.name;
    if (c.existing != nullptr) write_file(vault.at(".quillbox-layout"), c.existing);
    auto applied = apply_layout_marker(*vault.store);
    ASSERT_TRUE(applied) << c.name << ": " << applied.error().display();
    if (c.after == nullptr) {
      EXPECT_FALSE(fs::exists(vault.at(".quillbox-layout"))) << c.name;
    } else {
      EXPECT_EQ(read_file(vault.at(".quillbox-layout")), c.after) << c.name;
    }
  }
}

TEST(LayoutMarker, AVaultOfTheEarlierToolPassesTheDataSafetyGateFirst) {
  TestVault vault(test::TestVaultOptions{.pseudonymize = true, .marked = false});
  auto applied = apply_layout_marker(*vault.store);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().kind, StoreErrorKind::kDataSafety);
  EXPECT_FALSE(fs::exists(vault.at(".quillbox-layout")));

  // Restore writes the marker into a vault it has just put back, with no gate.
  ASSERT_TRUE(write_layout_marker(vault.root.string()));
  EXPECT_EQ(read_file(vault.at(".quillbox-layout")), kLayoutMarkerContent);
  EXPECT_FALSE(fs::exists(vault.at(".quillbox-zell")));
}

// A vault in the middle of a re-encryption, with an entry file of the earliest layout at the root.
struct InterruptedVault {
  explicit InterruptedVault(bool pseudonymize) : vault(pseudonymize) {
    test::write_sample_entries(vault);
    test::write_root_entry(vault, "legacy", R"({"data":{"pin":"1234"}})");
    std::vector<crypto::Recipient> recipients = {
        crypto::parse_recipient(test::kAgeRecipient).value()};
    test::Reencryption run(*vault.store, vault.identity, recipients);
    run.run(5);
  }

  // Where in the recorded calls the first one that starts with `call` is.
  static std::ptrdiff_t position(const test::FaultFileOps& ops, std::string_view call) {
    auto it = std::find_if(ops.calls.begin(), ops.calls.end(),
                           [&](const std::string& c) { return c.starts_with(call); });
    EXPECT_NE(it, ops.calls.end()) << call;
    return it - ops.calls.begin();
  }

  TestVault vault;
};

TEST(FullOpen, SettlesTheJournalThenMovesRootEntries) {
  InterruptedVault v(false);
  test::FaultFileOps ops;
  auto opened = open_vault_store(v.vault.root.string(), v.vault.identity, ops);
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_LT(InterruptedVault::position(ops, "unlinkat .reencrypt.journal"),
            InterruptedVault::position(ops, "renameat legacy.age"));
  EXPECT_FALSE(fs::exists(v.vault.at(kJournalFileName)));
  EXPECT_FALSE(fs::exists(v.vault.at("legacy.age")));
  EXPECT_EQ(read_file(v.vault.at(".quillbox-migrated")), "");
  EXPECT_FALSE(fs::exists(v.vault.at(".quillbox-layout")));
  test::expect_sample_entries(*opened, v.vault.identity, "plain open");
}

TEST(FullOpen, AMaintenanceOpenMarksTheLayoutFirstAndMovesNoRootEntry) {
  InterruptedVault v(true);
  test::FaultFileOps ops;
  auto opened =
      open_vault_store_skip_legacy_migration(v.vault.root.string(), v.vault.identity, ops);
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_LT(InterruptedVault::position(ops, "renameat .quillbox-layout"),
            InterruptedVault::position(ops, "unlinkat .reencrypt.journal"));
  EXPECT_EQ(read_file(v.vault.at(".quillbox-layout")), kLayoutMarkerContent);
  EXPECT_TRUE(fs::exists(v.vault.at("legacy.age")));
  EXPECT_FALSE(fs::exists(v.vault.at(".quillbox-migrated")));
  test::expect_sample_entries(*opened, v.vault.identity, "maintenance open");
}

TEST(FullOpen, AFailedStepFailsTheOpen) {
  InterruptedVault v(false);
  write_file(v.vault.at(kJournalFileName), R"({"version":2,"entries":[]})");
  auto opened = open_vault_store(v.vault.root.string(), v.vault.identity);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().display(),
            "invalid vault config: unsupported re-encryption journal version 2");
  EXPECT_TRUE(fs::exists(v.vault.at("legacy.age"))) << "nothing after the failed step ran";
}

}  // namespace
}  // namespace quillbox::store
