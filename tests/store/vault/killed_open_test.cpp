// Real crashes: a process opening a vault (or pseudonymizing it) is killed by strace just before
// its n-th rename, for every n, and the vault is then opened again in this process. The
// FaultFileOps loops of journal_recovery_test and migrations_test stop at every step of any kind;
// these show the same at the steps that publish, with a process that really dies. Every traced
// run takes most of a second (each system call stops the child), so only renames are looped.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "store/entries/search.hpp"
#include "store/identity/migrations.hpp"
#include "store/identity/reencrypt_journal.hpp"
#include "store/manifest/manifest_verify.hpp"
#include "store/vault/vault_lock.hpp"
#include "store/vault/vault_open.hpp"
#include "testing/age_keys.hpp"
#include "testing/crash_file_ops.hpp"
#include "testing/reencryption.hpp"
#include "testing/sample_entries.hpp"
#include "testing/test_vault.hpp"
#include "testing/testing.hpp"

namespace quillbox::store {
namespace {

namespace fs = std::filesystem;
using test::RunResult;
using test::TestVault;

constexpr int kKilled = 128 + 9;

// Why strace cannot trace a child here (no ptrace permission, no strace), if it cannot.
std::optional<std::string> strace_unavailable() {
  RunResult probe = test::run_program({"strace", "-f", "-e", "trace=renameat", "true"});
  if (probe.exit_status == 0) return std::nullopt;
  return "strace cannot trace a child process here (exit status " +
         std::to_string(probe.exit_status) + "): " + probe.err;
}

// Runs the child on the vault, killed just before its n-th rename.
RunResult run_killed_at(int n, std::string_view mode, const fs::path& root) {
  std::string inject = "inject=renameat:signal=KILL:when=" + std::to_string(n);
  // LeakSanitizer stops the world with ptrace, which a traced process cannot do.
  return test::run_program({"strace", "-f", "-o", "/dev/null", "-e", "trace=renameat", "-e", inject,
                            QUILLBOX_VAULT_OPEN_CHILD, std::string(mode), root.string()},
                           {}, {"ASAN_OPTIONS=detect_leaks=0"});
}

TEST(KilledOpen, AJournalReplayKilledAtAnyRenameLosesNothing) {
  if (auto reason = strace_unavailable()) GTEST_SKIP() << *reason;
  test::MemoryTempDirs in_memory;
  std::vector<crypto::Recipient> recipients = {
      crypto::parse_recipient(test::kAgeRecipient).value(),
      crypto::parse_recipient(test::kAgeSecondRecipient).value()};
  for (int command_steps : {3, 8}) {
    for (int n = 1;; ++n) {
      std::string label = "re-encryption stopped after step " + std::to_string(command_steps) +
                          ", open killed before rename " + std::to_string(n);
      TestVault vault;
      test::write_sample_entries(vault);
      test::Reencryption run(*vault.store, vault.identity, recipients);
      run.run(command_steps);
      RunResult child = run_killed_at(n, "open", vault.root);
      ASSERT_TRUE(child.exit_status == 0 || child.exit_status == kKilled)
          << label << ": " << child.exit_status << " " << child.err;

      auto reopened = open_vault_store(vault.root.string(), vault.identity);
      ASSERT_TRUE(reopened) << label << ": " << reopened.error().display();
      test::expect_sample_entries(*reopened, vault.identity, label);
      EXPECT_FALSE(fs::exists(vault.at(kJournalFileName))) << label;
      for (const test::Reencryption::File& file : run.files) {
        EXPECT_FALSE(fs::exists(file.temp) || fs::exists(file.backup)) << label;
      }
      auto report = verify_entries_against_manifest(*reopened, vault.identity);
      ASSERT_TRUE(report) << label << ": " << report.error().display();
      EXPECT_TRUE(report->missing.empty() && report->tampered.empty()) << label;
      if (child.exit_status == 0) break;
    }
  }
}

TEST(KilledOpen, APseudonymizationKilledAtAnyRenameLosesNothing) {
  if (auto reason = strace_unavailable()) GTEST_SKIP() << *reason;
  test::MemoryTempDirs in_memory;
  const std::set<std::string> all = {"github", "legacy", "notes", "work/aws"};
  for (int n = 1;; ++n) {
    std::string label = "killed before rename " + std::to_string(n);
    TestVault vault;
    test::write_sample_entries(vault);
    test::write_root_entry(vault, "legacy", R"({"data":{"pin":"1234"}})");
    RunResult child = run_killed_at(n, "pseudonymize", vault.root);
    ASSERT_TRUE(child.exit_status == 0 || child.exit_status == kKilled)
        << label << ": " << child.exit_status << " " << child.err;

    vault.reopen();
    EXPECT_EQ(test::names_in_entry_files(*vault.store, vault.identity, label), all) << label;
    auto again = with_vault_lock(
        *vault.store, [&] { return migrate_pseudonymize_paths(*vault.store, vault.identity); });
    ASSERT_TRUE(again) << label << ": " << again.error().display();
    vault.reopen();
    ASSERT_TRUE(vault.store->config().pseudonymize_paths) << label;
    test::expect_sample_entries(*vault.store, vault.identity, label);
    auto names = search_entries(*vault.store, vault.identity);
    ASSERT_TRUE(names) << label << ": " << names.error().display();
    EXPECT_EQ(std::set<std::string>(names->begin(), names->end()), all) << label;
    if (child.exit_status == 0) break;
  }
}

}  // namespace
}  // namespace quillbox::store
