#include "sync/git/config_secret_repo.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/config_secrets/config_secret_migration.hpp"
#include "store/vault/unlocked_vault.hpp"
#include "testing/git_sandbox.hpp"
#include "testing/test_vault.hpp"

namespace quillbox::sync {
namespace {

class OpenVault final : public store::ConfigSecretVaultSource {
 public:
  explicit OpenVault(test::TestVault& v) : vault_(*v.store, v.identity) {}
  Result<store::UnlockedVault*, std::string> open_unlocked() override { return &vault_; }

 private:
  store::UnlockedVault vault_;
};

TEST(ConfigSecretRepo, TheMigrationUntracksATrackedConfigAndTheHistoryStillShowsIt) {
  test::GitSandbox sandbox;
  test::TestVault v;
  ASSERT_TRUE(init_vault_git_repo(v.root.string(), sandbox.runner).has_value());
  test::write_file(v.at("config.yaml"), "vaultDir: /vault\ngithub_token: ghp_plain\n");
  sandbox.git(v.root, {"add", "-f", "--", "config.yaml"});
  sandbox.git(v.root, {"commit", "-q", "-m", "legacy"});

  std::optional<GitConfigSecretRepository> repo =
      open_config_secret_repository(v.root.string(), sandbox.runner);
  ASSERT_TRUE(repo.has_value());
  OpenVault source(v);
  store::ConfigSecretContext ctx;
  ctx.vault_dir = v.root.string();
  ctx.vault = &source;
  ctx.repository = &*repo;
  auto report = store::run_config_secret_journal(ctx);
  ASSERT_TRUE(report.has_value()) << report.error().message;
  EXPECT_EQ(report->phase, core::SecretsJournalPhase::kComplete);
  EXPECT_EQ(report->untracked, std::vector<std::string>{"config.yaml"});
  EXPECT_EQ(sandbox.git(v.root, {"ls-files", "config.yaml"}), "");
  EXPECT_EQ(test::read_file(v.at("config.yaml")),
            "vaultDir: /vault\ngithub_token: quillbox://_config/github_token#credential\n");

  // Untracking does not rewrite history: the health check still finds the plaintext there.
  EXPECT_EQ(find_migration_files_in_history(v.root.string(), sandbox.runner),
            std::optional<std::vector<std::string>>(std::vector<std::string>{"config.yaml"}));
}

TEST(ConfigSecretRepo, NoRepositoryNoHistory) {
  test::GitSandbox sandbox;
  test::TempDir dir;
  EXPECT_FALSE(open_config_secret_repository(dir.path().string(), sandbox.runner).has_value());
  EXPECT_EQ(find_migration_files_in_history(dir.path().string(), sandbox.runner), std::nullopt);
}

}  // namespace
}  // namespace quillbox::sync
