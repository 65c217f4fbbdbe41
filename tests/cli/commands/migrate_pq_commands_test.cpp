#include "cli/commands/migrate_pq_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "crypto/age/identity_file.hpp"
#include "testing/cli_vault.hpp"
#include "testing/fixed_clock.hpp"
#include "testing/testing.hpp"

namespace quillbox::cli {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

const std::string kPassphraseLine = std::string(test::kVaultPassphrase) + "\n";

class MigratePq : public ::testing::Test {
 protected:
  MigratePq() {
    vault.write_entry("aws/prod", R"({"data":{"password":"p1"}})");
    vault.write_entry("db", R"({"data":{"password":"p2"}})");
  }
  test::RunResult migrate(std::vector<std::string> more, const std::string& input) {
    std::vector<std::string> words = {"migrate", "pq"};
    words.insert(words.end(), more.begin(), more.end());
    return vault.run(words, input, {"QUILLBOX_NO_PIPE_WARNING=1"});
  }
  std::set<std::string> beside_vault() const { return test::names_in(vault.dir().parent_path()); }

  test::CliVault vault{{"--recipient-type", "x25519"}};
};

TEST_F(MigratePq, FirstRunReencryptsBehindAVerifiedBackup) {
  std::string old_identity = read_file(vault.at("identity.age"));
  auto declined = migrate({}, kPassphraseLine + "yes\n");
  EXPECT_EQ(declined.exit_status, 0) << declined.err;
  EXPECT_TRUE(declined.err.ends_with("Canceled\n")) << declined.err;

  auto dry = migrate({"--dry-run"}, kPassphraseLine);
  EXPECT_EQ(dry.exit_status, 0) << dry.err;
  EXPECT_TRUE(dry.out.starts_with("Would re-encrypt 2 entries to 1 recipient(s):\n  age1pq1"))
      << dry.out;
  EXPECT_NE(dry.out.find("  Backup would be written to "), std::string::npos);
  EXPECT_EQ(read_file(vault.at("identity.age")), old_identity);
  EXPECT_EQ(beside_vault(), (std::set<std::string>{"vault"}));

  auto done = migrate({"--yes"}, kPassphraseLine);
  ASSERT_EQ(done.exit_status, 0) << done.err;
  EXPECT_TRUE(done.out.starts_with("Re-encrypted 2 entries to 1 recipient(s):\n  age1pq1"))
      << done.out;
  EXPECT_NE(done.out.find("  Previous X25519 identity: identity-legacy.age (decrypt-only, same "
                          "passphrase)\n"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(vault.at("identity-legacy.age")));
  crypto::IdentityList fresh = vault.identity();
  EXPECT_TRUE(fresh.primary().is_hybrid());
  EXPECT_EQ(vault.password_of("db", fresh), "p2");
  EXPECT_EQ(vault.password_of("aws/prod", fresh), "p1");
  EXPECT_EQ(beside_vault().size(), 2u);  // the vault and its backup archive

  auto again = migrate({"--yes"}, kPassphraseLine);
  EXPECT_EQ(again.out,
            "✓ The vault already encrypts to hybrid mlkem768x25519 recipients.\nNo migration is "
            "needed.\n");
}

TEST_F(MigratePq, RefusesMixedRecipientsAndPseudonymizedPaths) {
  std::string lines;
  for (int i = 0; i < 5; ++i)
    lines += std::string(i % 2 ? test::kAgeRecipient : test::kAgeSecondRecipient) + "\n";
  write_file(vault.at("recipients.txt"), lines);
  auto mixed = migrate({"--dry-run"}, kPassphraseLine);
  EXPECT_EQ(mixed.exit_status, 1);
  EXPECT_NE(mixed.err.find("refusing to migrate: recipients.txt lists 5 X25519 recipient(s) (" +
                           std::string(test::kAgeSecondRecipient) + ", " +
                           std::string(test::kAgeRecipient) + ", " +
                           std::string(test::kAgeSecondRecipient) + ", and 2 more)."),
            std::string::npos)
      << mixed.err;
  fs::remove(vault.at("recipients.txt"));

  std::string config = read_file(vault.at("config.yaml"));
  std::size_t at = config.find("\nvault:\n");
  ASSERT_NE(at, std::string::npos) << config;
  at += 8;
  std::string indent = config.substr(at, config.find_first_not_of(' ', at) - at);
  config.insert(at, indent + "pseudonymize_paths: true\n");
  write_file(vault.at("config.yaml"), config);
  auto pseudonymized = migrate({"--dry-run"}, kPassphraseLine);
  EXPECT_EQ(pseudonymized.exit_status, 1);
  EXPECT_NE(pseudonymized.err.find("refusing to migrate: this vault uses pseudonymized storage "
                                   "paths"),
            std::string::npos)
      << pseudonymized.err;
}

TEST_F(MigratePq, ResumesAfterTheIdentityWasReplaced) {
  // The state a run leaves when it stops right after writing "identity.age".
  crypto::Passphrase passphrase(as_bytes(test::kVaultPassphrase));
  crypto::IdentityList old = vault.identity();
  auto legacy = crypto::seal_identity(old, passphrase, crypto::Argon2idParams{3, 65536, 4});
  auto hybrid = crypto::Identity::from_hybrid_seed(Bytes(32, 7));
  ASSERT_TRUE(legacy && hybrid);
  auto fresh = crypto::seal_identity(crypto::IdentityList(std::move(*hybrid)), passphrase,
                                     crypto::Argon2idParams{3, 65536, 4});
  ASSERT_TRUE(fresh);
  write_file(vault.at("identity.age"), std::string(fresh->begin(), fresh->end()));

  auto missing = migrate({"--yes"}, kPassphraseLine);
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_NE(missing.err.find("cannot resume: identity.age is hybrid but entries written before "
                             "the migration remain"),
            std::string::npos)
      << missing.err;

  write_file(vault.at("identity-legacy.age"), std::string(legacy->begin(), legacy->end()));
  auto resumed = migrate({"--yes"}, kPassphraseLine);
  ASSERT_EQ(resumed.exit_status, 0) << resumed.err;
  EXPECT_TRUE(resumed.out.starts_with("Re-encrypted 2 entries to 1 recipient(s):")) << resumed.out;
  EXPECT_EQ(vault.password_of("db", vault.identity()), "p2");
}

TEST(PqBackupPath, FirstFreeName) {
  test::TempDir dir;
  fs::create_directories(dir / "work");
  test::FixedClock clock(1700000000);
  std::string vault = (dir / "work").string();
  std::string first = (dir / "work-pq-migration-1700000000.tar.gz").string();
  EXPECT_EQ(*pq_backup_path(vault, clock), first);
  fs::create_symlink(dir / "nowhere", first);  // a dangling link counts as free
  EXPECT_EQ(*pq_backup_path(vault + "/", clock), first);
  fs::remove(first);
  write_file(first, "");
  EXPECT_EQ(*pq_backup_path(vault, clock),
            (dir / "work-pq-migration-1700000000-2.tar.gz").string());
  EXPECT_EQ(pq_backup_path("/", clock).error(), "vault path / has no final component");
}

TEST(WalkVaultTree, EightLevelsDownAndNoLinks) {
  test::TempDir dir;
  fs::path deep = dir.path();
  for (int i = 1; i <= 9; ++i) {
    deep /= "d";
    fs::create_directories(deep);
    write_file(deep / ("level" + std::to_string(i) + ".age"), "");
  }
  write_file(dir / "top.age", "");
  write_file(dir / ".age", "");
  write_file(dir / "notes.txt", "");
  fs::create_symlink(dir / "top.age", dir / "link.age");
  std::vector<std::string> found;
  ASSERT_TRUE(walk_vault_tree(dir.path().string(), 0, found));
  std::set<std::string> names;
  for (const std::string& path : found) names.insert(fs::path(path).filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"top.age", "level1.age", "level2.age", "level3.age",
                                          "level4.age", "level5.age", "level6.age", "level7.age",
                                          "level8.age"}));
}

}  // namespace
}  // namespace quillbox::cli
