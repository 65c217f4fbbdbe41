#include "cli/commands/migrate_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/cli_vault.hpp"
#include "testing/fixed_environment.hpp"
#include "testing/quillbox_home.hpp"
#include "testing/testing.hpp"

namespace quillbox::cli {
namespace {

namespace fs = std::filesystem;
using test::write_file;

class MigratePaths : public ::testing::Test {
 protected:
  MigratePaths() { env.set("HOME", home.path().string()); }
  fs::path legacy() const { return home / ".quillbox"; }
  std::string h() const { return home.path().string(); }

  test::TempDir home;
  test::FixedEnvironment env;
};

TEST_F(MigratePaths, ListsTheLegacyItemsWithTheirDestinations) {
  fs::create_directories(legacy() / "vault" / "entries");
  write_file(legacy() / "config.yaml", "abc");
  write_file(legacy() / "vault" / "entries" / "a.age", "12345");
  write_file(legacy() / "update-cache.json", "{}");
  write_file(legacy() / "unrelated", "x");
  env.set("XDG_DATA_HOME", "");
  env.set("XDG_CACHE_HOME", h() + "/c//");
  auto items = list_legacy_migration(env);
  ASSERT_TRUE(items) << items.error();
  ASSERT_TRUE(*items);
  std::vector<std::string> lines;
  for (const LegacyMigrationItem& item : **items) {
    lines.push_back(item.source.substr(h().size()) + " -> " + item.destination.substr(h().size()) +
                    " " + std::to_string(item.size));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "/.quillbox/config.yaml -> /.config/orvanel-vault/config.yaml 3",
                       "/.quillbox/vault -> /.local/share/orvanel-vault/vault 0",
                       "/.quillbox/vault/entries -> /.local/share/orvanel-vault/vault/entries 0",
                       "/.quillbox/vault/entries/a.age -> "
                       "/.local/share/orvanel-vault/vault/entries/a.age 5",
                       "/.quillbox/update-cache.json -> /c/orvanel-vault/update-cache.json 2"}));
}

TEST_F(MigratePaths, NothingToDoAndRefusals) {
  EXPECT_FALSE(*list_legacy_migration(env));  // no legacy directory
  fs::create_directories(legacy());
  write_file(legacy() / ".migrated", "");
  EXPECT_FALSE(*list_legacy_migration(env));
  fs::remove(legacy() / ".migrated");
  fs::create_symlink(home / "elsewhere", legacy() / "config.yaml");
  EXPECT_EQ(list_legacy_migration(env).error(), "refusing symlink: config.yaml");
  fs::remove(legacy() / "config.yaml");
  fs::create_directories(legacy() / "audit");
  fs::create_symlink(home / "elsewhere", legacy() / "audit" / "l");
  EXPECT_EQ(list_legacy_migration(env).error(),
            "refusing symlink: " + legacy().string() + "/audit/l");
  fs::remove_all(legacy());
  fs::create_directories(home / "real");
  fs::create_directory_symlink(home / "real", legacy());
  EXPECT_EQ(list_legacy_migration(env).error(),
            "legacy path is not a directory: " + legacy().string());
}

TEST_F(MigratePaths, LimitsOnSizeAndCount) {
  fs::create_directories(legacy() / "pairing");
  {
    std::FILE* f = std::fopen((legacy() / "pairing" / "big").c_str(), "w");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(::ftruncate(fileno(f), 1073741825), 0);
    std::fclose(f);
  }
  EXPECT_EQ(list_legacy_migration(env).error(),
            "migration file exceeds size limit: " + legacy().string() + "/pairing/big");
  ASSERT_EQ(::truncate((legacy() / "pairing" / "big").c_str(), 1073741824), 0);
  EXPECT_TRUE(list_legacy_migration(env));  // exactly 1 GiB passes
  write_file(legacy() / "devices.json", "x");
  EXPECT_EQ(list_legacy_migration(env).error(), "migration exceeds size limit (1073741824 bytes)");
}

TEST(MigratePathsCommand, PreviewAndQuiet) {
  test::QuillboxHome home;
  auto none = home.run({"migrate", "paths"});
  EXPECT_EQ(none.exit_status, 0);
  EXPECT_EQ(none.out, "No legacy path migration is needed.\n");
  fs::create_directories(home.home() / ".quillbox");
  write_file(home.home() / ".quillbox" / "devices.json", "{}");
  auto preview = home.run({"migrate", "xdg"});
  EXPECT_EQ(preview.out, "Legacy path migration would copy 1 item(s):\n  " + home.home().string() +
                             "/.quillbox/devices.json -> " + home.home().string() +
                             "/.local/share/orvanel-vault/devices.json (2 bytes)\nPreview only: no "
                             "changes written.\n");
  EXPECT_EQ(home.run({"migrate", "paths", "--quiet"}).out, "");
  fs::remove_all(home.home() / ".quillbox");
  fs::create_symlink(home.home() / "x", home.home() / ".quillbox");
  auto refused = home.run({"migrate", "paths", "--quiet"});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_NE(refused.err.find("Error: preview path migration: legacy path is not a directory: "),
            std::string::npos)
      << refused.err;
}

TEST(MigratePseudonymize, ConfirmationThenEveryEntryMoves) {
  test::CliVault vault;
  vault.write_entry("aws/prod", R"({"data":{"password":"p1"}})");
  vault.write_entry("db", R"({"data":{"password":"p2"}})");

  struct Case {
    const char* input;
    int status;
    const char* err;
  };
  for (Case c : {Case{"yes\n", 0, "Canceled\n"}, Case{"", 1, "read confirmation: EOF"}}) {
    auto r = vault.run_unlocked({"migrate", "pseudonymize"}, c.input);
    EXPECT_EQ(r.exit_status, c.status) << c.input << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(vault.at("entries/db.age"))) << c.input;
  }
  auto done = vault.run_unlocked({"migrate", "pseudonymize"}, " Y \n");
  EXPECT_EQ(done.exit_status, 0) << done.err;
  EXPECT_EQ(done.err, "Migrate all entries to pseudonymized paths. Make a backup first (y/N): ");
  EXPECT_EQ(done.out,
            "Migrating 2 entries to pseudonymized paths...\nMigration complete. All entries now "
            "use pseudonymized paths.\n");
  EXPECT_FALSE(fs::exists(vault.at("entries/db.age")));
  EXPECT_EQ(vault.password_of("db", vault.identity()), "p2");

  auto again = vault.run_unlocked({"migrate", "pseudonymize", "--yes"});
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(again.out, "No entries to migrate. Enabling pseudonymize_paths in config.\n");
}

}  // namespace
}  // namespace quillbox::cli
