#include "store/identity/journal_recovery.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "crypto/age/age_file.hpp"
#include "store/entries/entry_read.hpp"
#include "store/entries/entry_write.hpp"
#include "store/entries/search.hpp"
#include "store/identity/reencrypt_journal.hpp"
#include "store/manifest/manifest.hpp"
#include "store/manifest/manifest_verify.hpp"
#include "store/vault/vault_lock.hpp"
#include "testing/age_keys.hpp"
#include "testing/crash_file_ops.hpp"
#include "testing/reencryption.hpp"
#include "testing/sample_entries.hpp"
#include "testing/test_vault.hpp"

namespace quillbox::store {
namespace {

namespace fs = std::filesystem;
using test::CrashingFileOps;
using test::read_file;
using test::Reencryption;
using test::TestVault;
using test::write_file;

// A vault with the sample entries, and the recipients a re-encryption moves it to.
struct JournalVault {
  explicit JournalVault(bool pseudonymize = false) : vault(pseudonymize) {
    test::write_sample_entries(vault);
    write_file(vault.at("recipients.txt"), std::string(test::kAgeSecondRecipient) + "\n");
    recipients.push_back(crypto::parse_recipient(test::kAgeRecipient).value());
    recipients.push_back(crypto::parse_recipient(test::kAgeSecondRecipient).value());
  }

  // What is left of a re-encryption stopped after `steps` steps.
  Reencryption interrupted(int steps) {
    Reencryption run(*vault.store, vault.identity, recipients);
    run.run(steps);
    return run;
  }

  TestVault vault;
  std::vector<crypto::Recipient> recipients;
};

std::string bytes_text(const Bytes& bytes) { return std::string(as_text(bytes)); }

// Every entry decrypts to its sample, every file holds its old or new ciphertext, the manifest
// matches the files, and no journal or artifact is left.
void expect_settled(const JournalVault& v, const Reencryption& run, const std::string& label) {
  const TestVault& vault = v.vault;
  test::expect_sample_entries(*vault.store, vault.identity, label);
  for (const Reencryption::File& file : run.files) {
    std::string now = read_file(file.target);
    EXPECT_TRUE(now == bytes_text(file.old_bytes) || now == bytes_text(file.new_bytes))
        << label << ": " << file.target;
    EXPECT_FALSE(fs::exists(file.temp)) << label << ": " << file.temp;
    EXPECT_FALSE(fs::exists(file.backup)) << label << ": " << file.backup;
  }
  EXPECT_FALSE(fs::exists(vault.at(kJournalFileName))) << label;
  auto report = verify_entries_against_manifest(*vault.store, vault.identity);
  ASSERT_TRUE(report) << label << ": " << report.error().display();
  EXPECT_TRUE(report->missing.empty() && report->tampered.empty() && report->unknown.empty())
      << label;
  EXPECT_EQ(report->matched, std::size(test::kSampleEntries)) << label;
  // Searching by name works in both layouts, so a pseudonymized vault keeps its name manifest.
  auto names = search_entries(*vault.store, vault.identity);
  ASSERT_TRUE(names) << label << ": " << names.error().display();
  EXPECT_EQ(names->size(), std::size(test::kSampleEntries)) << label;
}

TEST(JournalReplay, SettlesEveryStateTheCommandCanLeave) {
  test::MemoryTempDirs in_memory;
  for (bool pseudonymize : {false, true}) {
    int total = JournalVault(pseudonymize).interrupted(0).total_steps();
    for (int steps = 0; steps <= total; ++steps) {
      std::string label = std::string(pseudonymize ? "pseudonymized" : "plain") +
                          ", command stopped after step " + std::to_string(steps);
      JournalVault v(pseudonymize);
      Reencryption run = v.interrupted(steps);
      auto recovered = recover_reencryption_locked(*v.vault.store, v.vault.identity);
      ASSERT_TRUE(recovered) << label << ": " << recovered.error().display();
      expect_settled(v, run, label);
      if (steps > 1 && steps <= total - 2) {
        // Installed files keep their new ciphertext; a moved-away one comes back from its backup.
        const Reencryption::File& first = run.files[0];
        bool installed = steps >= 4;
        EXPECT_EQ(read_file(first.target),
                  bytes_text(installed ? first.new_bytes : first.old_bytes))
            << label;
      }
    }
  }
}

TEST(JournalReplay, ACrashAtAnyStepOfTheReplayLosesNothing) {
  test::MemoryTempDirs in_memory;
  const int total = JournalVault().interrupted(0).total_steps();
  struct State {
    bool pseudonymize;
    int steps;  // of the command
  };
  const State states[] = {{false, 1},         {false, 3}, {false, 5},       {false, total - 2},
                          {false, total - 1}, {true, 3},  {true, total - 1}};
  for (const State& state : states) {
    const int steps = state.steps;
    for (int crash = 1;; ++crash) {
      std::string label = std::string(state.pseudonymize ? "pseudonymized" : "plain") +
                          ", command stopped after step " + std::to_string(steps) +
                          ", replay crashed at change " + std::to_string(crash);
      JournalVault v(state.pseudonymize);
      Reencryption run = v.interrupted(steps);
      CrashingFileOps ops(crash);
      v.vault.reopen(ops);
      auto first = recover_reencryption_locked(*v.vault.store, v.vault.identity);
      bool crashed = ops.crashed();
      if (!crashed) {
        ASSERT_TRUE(first) << label << ": " << first.error().display();
      }
      // The next open of the vault finishes what the crashed one left.
      v.vault.reopen();
      auto again = recover_reencryption_locked(*v.vault.store, v.vault.identity);
      ASSERT_TRUE(again) << label << ": " << again.error().display();
      expect_settled(v, run, label);
      if (!crashed) break;
    }
  }
}

TEST(JournalReplay, RefusesWhatItCannotSettleAndKeepsTheJournal) {
  struct Case {
    const char* name;
    int steps;  // of the command, before the damage
    std::function<void(JournalVault&, Reencryption&)> damage;
    std::string message;  // after "invalid vault config: "; {} stands for the first target
  };
  const Case cases[] = {
      {"version 2", 1,
       [](JournalVault& v, Reencryption& run) {
         run.journal.version = 2;
         write_file(v.vault.at(kJournalFileName), serialize_journal_json(run.journal));
       },
       "unsupported re-encryption journal version 2"},
      {"changed target beside its backup", 3,
       [](JournalVault&, Reencryption& run) { write_file(run.files[0].target, "changed"); },
       "refusing to replace changed recovery target: {}"},
      {"target and backup gone", 3,
       [](JournalVault&, Reencryption& run) { fs::remove(run.files[0].backup); },
       "target and original backup are both missing: {}"},
      {"changed target without backup or temp", 1,
       [](JournalVault& v, Reencryption& run) {
         run.journal.entries[0].temp.reset();
         run.journal.entries[0].backup.reset();
         write_file(v.vault.at(kJournalFileName), serialize_journal_json(run.journal));
       },
       "re-encryption target changed without an original backup: {}"},
      {"unsafe record", 1,
       [](JournalVault& v, Reencryption& run) {
         run.journal.entries[2].path = v.vault.store->root() + "/entries/../identity.age";
         write_file(v.vault.at(kJournalFileName), serialize_journal_json(run.journal));
       },
       ""},
  };
  for (const Case& c : cases) {
    JournalVault v;
    Reencryption run = v.interrupted(c.steps);
    c.damage(v, run);
    std::string journal = read_file(v.vault.at(kJournalFileName));
    auto recovered = recover_reencryption_locked(*v.vault.store, v.vault.identity);
    ASSERT_FALSE(recovered) << c.name;
    if (c.message.empty()) {
      EXPECT_EQ(recovered.error().kind, StoreErrorKind::kUnsafePath) << c.name;
    } else {
      std::string expected = "invalid vault config: " + c.message;
      std::size_t at = expected.find("{}");
      if (at != std::string::npos) expected.replace(at, 2, run.files[0].target.string());
      EXPECT_EQ(recovered.error().display(), expected) << c.name;
    }
    EXPECT_EQ(read_file(v.vault.at(kJournalFileName)), journal) << c.name;
  }
}

TEST(JournalReplay, AFailedManifestRebuildPutsThePreviousFilesBack) {
  test::FaultFileOps ops;  // outlives the vault opened through it
  JournalVault v;
  Reencryption run = v.interrupted(1 + 3 * 3);  // every new file installed, backups beside them
  std::string manifest = read_file(v.vault.at("manifest.age"));
  bool failed = false;
  ops.fail = [&](std::string_view op, std::string_view name) -> std::optional<Errno> {
    if (op == "renameat" && name == "manifest.age" && !failed) {
      failed = true;
      return Errno{EIO};
    }
    return std::nullopt;
  };
  v.vault.reopen(ops);
  auto recovered = recover_reencryption_locked(*v.vault.store, v.vault.identity);
  ASSERT_FALSE(recovered);
  EXPECT_EQ(recovered.error().display(),
            "invalid vault config: rebuild manifest: failed to write " + v.vault.store->root() +
                "/manifest.age: Input/output error (os error 5)");
  for (const Reencryption::File& file : run.files) {
    EXPECT_EQ(read_file(file.target), bytes_text(file.old_bytes)) << file.target;
    EXPECT_FALSE(fs::exists(file.temp));
    EXPECT_FALSE(fs::exists(file.backup));
  }
  EXPECT_EQ(read_file(v.vault.at("manifest.age")), manifest);
  EXPECT_FALSE(fs::exists(v.vault.at(kJournalFileName)));
}

TEST(JournalReplay, ARollbackNeverOverwritesATargetThatChanged) {
  test::FaultFileOps ops;  // outlives the vault opened through it
  JournalVault v;
  Reencryption run = v.interrupted(1 + 3 * 3);
  bool failed = false;
  ops.fail = [&](std::string_view op, std::string_view name) -> std::optional<Errno> {
    if (op == "renameat" && name == "manifest.age" && !failed) {
      failed = true;
      write_file(run.files[1].target, "written by someone else");
      return Errno{EIO};
    }
    return std::nullopt;
  };
  v.vault.reopen(ops);
  auto recovered = recover_reencryption_locked(*v.vault.store, v.vault.identity);
  ASSERT_FALSE(recovered);
  EXPECT_EQ(recovered.error().display(),
            "invalid vault config: rebuild manifest: failed to write " + v.vault.store->root() +
                "/manifest.age: Input/output error (os error 5); rollback failed: invalid vault "
                "config: refusing to overwrite changed rollback target: " +
                run.files[1].target.string());
  EXPECT_TRUE(fs::exists(v.vault.at(kJournalFileName)));
  EXPECT_TRUE(fs::exists(run.files[1].backup));
}

TEST(JournalReplay, ASecondOpenerWaitingForTheLockFindsTheWorkDone) {
  JournalVault v;
  Reencryption run = v.interrupted(5);
  auto lock = acquire_vault_lock(v.vault.store->root_fd(), v.vault.store->root(), false);
  ASSERT_TRUE(lock);
  Result<void, StoreError> waiting_result;
  std::thread waiting([&] {
    TestVault& vault = v.vault;
    waiting_result = recover_reencryption_locked(*vault.store, vault.identity);
  });
  // The first opener holds the lock while it replays.
  ASSERT_TRUE(replay_reencrypt_journal(*v.vault.store, v.vault.identity));
  ASSERT_TRUE(release_vault_lock(std::move(*lock)));
  waiting.join();
  ASSERT_TRUE(waiting_result) << waiting_result.error().display();
  expect_settled(v, run, "second opener");
}

}  // namespace
}  // namespace quillbox::store
