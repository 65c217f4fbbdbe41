#include "sync/archive/pre_migration_backup.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "base/config_write_gate.hpp"
#include "base/hex.hpp"
#include "crypto/hash.hpp"
#include "store/vault/data_safety_gate.hpp"
#include "store/vault/generation_marker.hpp"
#include "sync/archive/backup_verify.hpp"
#include "testing/fixed_environment.hpp"
#include "testing/testing.hpp"

namespace quillbox::sync {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// A vault the earlier implementation made: vault files, no marker.
struct EarlierVault {
  TempDir dir;
  std::string root = fs::canonical(dir.path()).string() + "/vault";
  std::string backups = fs::canonical(dir.path()).string() + "/state/backups";
  EarlierVault() { fs::copy(test::fixture_path("vault/basic"), root, fs::copy_options::recursive); }
};

std::string sha256_hex(const std::string& bytes) {
  return hex_encode_32(
      crypto::sha256(ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
}

TEST(PreMigrationBackup, PublishesAVerifiedArchiveAndItsReceipt) {
  EarlierVault v;
  auto receipt = write_pre_migration_backup(v.root, v.backups);
  ASSERT_TRUE(receipt.has_value()) << receipt.error();
  std::string name = fs::path(receipt->path).filename().string();
  EXPECT_TRUE(
      std::regex_match(name, std::regex(R"(pre-zell-\d{8}T\d{6}Z-vault-[0-9a-f]{8}\.tar\.gz)")))
      << name;
  std::string bytes = read_file(receipt->path);
  EXPECT_EQ(receipt->sha256, sha256_hex(bytes));
  EXPECT_EQ(receipt->bytes, bytes.size());
  std::uint64_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(v.root)) files += e.is_regular_file();
  EXPECT_EQ(receipt->files, files);
  EXPECT_EQ(test::names_in(v.backups), (std::set<std::string>{name}));  // no partial, no scratch
  EXPECT_EQ(test::file_mode(v.backups), 0700u);
  auto listed = test::run_program({"tar", "-tzf", receipt->path});
  EXPECT_EQ(listed.exit_status, 0);
  EXPECT_NE(listed.out.find("identity.age\n"), std::string::npos);
  EXPECT_NE(listed.out.find("config.yaml\n"), std::string::npos);  // everything, whatever its class
}

// A write killed before its rename leaves its temporary file: the archive leaves it out (it may
// hold an older ciphertext), and the verification must not then miss it in the restored copy.
TEST(PreMigrationBackup, AKilledWritesTemporaryFileIsNeitherArchivedNorMissed) {
  EarlierVault v;
  write_file(fs::path(v.root) / ".manifest.age.tmp-999999999-0", "older ciphertext");
  fs::create_directories(fs::path(v.root) / "entries/work");
  write_file(fs::path(v.root) / "entries/work/.aws.age.tmp-999999999-3", "older ciphertext");
  auto receipt = write_pre_migration_backup(v.root, v.backups);
  ASSERT_TRUE(receipt.has_value()) << receipt.error();
  auto listed = test::run_program({"tar", "-tzf", receipt->path});
  EXPECT_EQ(listed.exit_status, 0);
  EXPECT_EQ(listed.out.find(".tmp-"), std::string::npos) << listed.out;
}

TEST(PreMigrationBackup, RefusalsAndTheirTexts) {
  EarlierVault v;
  auto inside = write_pre_migration_backup(v.root, v.root + "/state");
  EXPECT_EQ(inside.error(), "the backup directory " + v.root +
                                "/state is inside the vault; set XDG_STATE_HOME elsewhere");
  auto missing = write_pre_migration_backup(v.root + "/none", v.backups);
  EXPECT_EQ(missing.error(),
            "resolve vault " + v.root + "/none: No such file or directory (os error 2)");
  // A FIFO in the vault cannot be archived: nothing is published and the partial file goes.
  ASSERT_EQ(::mkfifo((v.root + "/pipe").c_str(), 0600), 0);
  auto fifo = write_pre_migration_backup(v.root, v.backups);
  EXPECT_EQ(fifo.error(), "write backup: " + v.root +
                              "/pipe is a named pipe, socket or device file, which a backup cannot "
                              "hold; move it out of the vault and try again");
  EXPECT_TRUE(fs::is_empty(v.backups));
}

TEST(PreMigrationBackup, BackupDirectoryFromTheEnvironment) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> vars;
    std::string result;
  };
  const Case cases[] = {
      {{{"XDG_STATE_HOME", "/s"}, {"HOME", "/h"}}, "/s/quillbox/backups"},
      {{{"XDG_STATE_HOME", ""}, {"HOME", "/h"}}, "/h/.local/state/quillbox/backups"},
      {{{"USERPROFILE", "/u"}}, "/u/.local/state/quillbox/backups"},
      {{{"XDG_STATE_HOME", ""}, {"HOME", ""}},
       "cannot determine the backup directory: set HOME or XDG_STATE_HOME"},
  };
  for (const Case& c : cases) {
    test::FixedEnvironment env;
    for (const auto& [name, value] : c.vars) env.set(name, value);
    auto dir = resolve_backup_dir(env);
    EXPECT_EQ(dir ? *dir : dir.error(), c.result) << c.result;
  }
  EXPECT_EQ(backup_timestamp(1767323045), "20260102T030405Z");
  std::string label = backup_vault_label("/x/my vault (old)");
  EXPECT_TRUE(std::regex_match(label, std::regex("my_vault__old_-[0-9a-f]{8}"))) << label;
  EXPECT_EQ(backup_vault_label("/x/" + std::string(60, 'a')).size(), 40u + 9u);
  EXPECT_TRUE(backup_vault_label("/").starts_with("vault-"));
}

TEST(PreMigrationBackup, StaleArtifactsOfDeadProcessesGo) {
  TempDir dir;
  const std::string alive = std::to_string(::getpid());
  for (const std::string& name : std::vector<std::string>{
           ".verify-999999999-abcdef", ".verify-x-abcdef", ".verify-" + alive + "-abcdef"}) {
    fs::create_directory(dir / name);
    write_file(dir / name / "f", "x");
  }
  for (const std::string& name : std::vector<std::string>{
           "pre-zell-a.tar.gz.notnum.partial", "pre-zell-x.partial",
           "pre-zell-a.tar.gz." + alive + ".partial", "pre-zell-a.tar.gz", "other"}) {
    write_file(dir / name, "x");
  }
  remove_stale_backup_artifacts(dir.path().string());
  EXPECT_EQ(test::names_in(dir.path()),
            (std::set<std::string>{".verify-" + alive + "-abcdef",
                                   "pre-zell-a.tar.gz." + alive + ".partial", "pre-zell-a.tar.gz",
                                   "other"}));
}

TEST(PreMigrationBackup, VerificationReportsTheFirstDifference) {
  TreeSnapshot vault{{"a", {"d1", 1, 0644}}, {"b", {std::nullopt, 0, 0755}}};
  struct Case {
    TreeSnapshot restored;
    std::string result;
  };
  const Case cases[] = {
      {{{"a", {"d1", 1, 0600}}, {"b", {std::nullopt, 0, 0700}}}, ""},
      {{{"b", {std::nullopt, 0, 0700}}}, "a is missing from the restored copy"},
      {{{"a", {"d2", 1, 0600}}, {"b", {std::nullopt, 0, 0700}}}, "a differs in the restored copy"},
      {{{"a", {"d1", 1, 0644}}, {"b", {std::nullopt, 0, 0700}}},
       "a has mode 644 but the restored copy has 644 (expected 600)"},
      {{{"a", {"d1", 1, 0600}}, {"b", {"d", 0, 0600}}}, "b differs in the restored copy"},
      {{{"a", {"d1", 1, 0600}}, {"b", {std::nullopt, 0, 0700}}, {"c", {std::nullopt, 0, 0700}}},
       "c exists only in the restored copy"},
  };
  for (const Case& c : cases) {
    auto compared = compare_restored_tree(vault, c.restored);
    EXPECT_EQ(compared ? "" : compared.error(), c.result) << c.result;
  }
}

TEST(PreMigrationBackup, TheInstalledHookLetsTheStoreModifyAnEarlierVault) {
  test::in_child_process([] {
    EarlierVault v;
    ASSERT_EQ(::setenv("XDG_STATE_HOME", (fs::path(v.backups).parent_path() / "xdg").c_str(), 1),
              0);
    install_pre_migration_backup_hook();
    install_pre_migration_backup_hook();  // a second installation changes nothing
    auto gated = store::run_data_safety_gate(v.root);
    ASSERT_TRUE(gated.has_value()) << gated.error().display();
    auto marker = store::parse_marker(read_file(v.root + "/.quillbox-zell"));
    ASSERT_TRUE(marker.has_value());
    EXPECT_EQ(marker->kind, "go-vault-backup");
    ASSERT_TRUE(marker->backup.has_value());
    EXPECT_EQ(marker->backup->sha256, sha256_hex(read_file(marker->backup->path)));
    // The configuration writers' gate now runs the same check, which passes on a marked vault.
    EXPECT_TRUE(gate_config_write(v.root + "/config.yaml").has_value());
  });
}

}  // namespace
}  // namespace quillbox::sync
