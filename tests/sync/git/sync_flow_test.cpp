#include "sync/git/sync_flow.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sync/git/pull_push.hpp"
#include "sync/git/vault_commit.hpp"
#include "sync/git/vault_git_files.hpp"
#include "testing/fixed_clock.hpp"
#include "testing/git_sandbox.hpp"
#include "testing/testing.hpp"

namespace quillbox::sync {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  test::write_file(path, content);
}

TEST(SyncFlow, ConflictReportListsOnlyCopies) {
  test::TempDir dir;
  EXPECT_EQ(format_conflict_report(dir.path().string()), "");
  write(dir / ".quarantine/config.conflict-dev.yaml", "c");
  write(dir / ".quarantine/.conflict-x.age", "x");
  write(dir / ".quarantine/work/aws.conflict-laptop.age", "a");
  write(dir / ".quarantine/notes.txt", "n");
  fs::create_symlink("/nonexistent", dir / ".quarantine/b.conflict-desk.age");
  std::string report = format_conflict_report(dir.path().string());
  EXPECT_TRUE(report.starts_with("Warning: 2 conflict file(s) created:\n"
                                 "  .quarantine/b.conflict-desk.age\n"
                                 "  .quarantine/work/aws.conflict-laptop.age\n"
                                 "Each copy holds this device's version;"))
      << report;
  EXPECT_NE(report.find("git -C " + dir.path().string() + " commit -am"), std::string::npos)
      << report;
}

TEST(SyncFlow, LogListing) {
  std::vector<CommitRecord> commits = {
      {std::string(40, 'a'), "Alice <a@example.invalid>", "2024-05-01T10:00:00+02:00",
       "Update work/aws  "},
      {"abc", "b@example.invalid", "2024", "Add x"},
  };
  EXPECT_EQ(format_git_log(commits),
            "aaaaaaa  2024-05-01  Update work/aws\n"
            "  Author: Alice <a@example.invalid>\n"
            "abc  2024  Add x\n"
            "  Author: b@example.invalid\n");
  EXPECT_EQ(wrap_git_log_error(GitError::message("x")), "cannot get log: x");
}

TEST(SyncFlow, GitActionsOnAVaultWithoutRepository) {
  test::GitSandbox sandbox;
  test::TempDir dir;
  std::string vault = dir.path().string();
  struct Case {
    const char* action;
    const char* out;
    const char* error;
  };
  const Case cases[] = {
      {"push", "",
       "push failed: no 'origin' remote configured (add one with 'quillbox remote init')"},
      {"pull", "",
       "pull failed: no 'origin' remote configured (add one with 'quillbox remote init')"},
      {"log", "", nullptr},
      {"status", "", "unknown action: status (use push, pull, or log)"},
  };
  for (const Case& c : cases) {
    CommandText text = run_git_action(vault, c.action, std::nullopt, false, sandbox.runner);
    EXPECT_EQ(text.out, c.out) << c.action;
    EXPECT_EQ(text.error.value_or(""), c.error ? c.error : "") << c.action;
  }
}

TEST(SyncFlow, SyncPullsPushesAndReports) {
  test::GitSandbox sandbox;
  test::TempDir dir;
  fs::path laptop = dir / "laptop";
  GitRepo repo = sandbox.init_vault(laptop);
  test::write_file(laptop / ".device-id", "laptop");
  write(laptop / "entries/x.age", "x1");
  ASSERT_TRUE(commit_vault_changes(repo, {}).has_value());
  test::FixedClock clock(1700000000);

  EXPECT_EQ(run_vault_sync(repo, {}, clock).out, "No remote configured. Skipping sync.\n");

  sandbox.git(dir.path(), {"init", "-q", "--bare", "-b", "master", "origin.git"});
  ASSERT_TRUE(git_remote_add(repo, "origin", (dir / "origin.git").string()).has_value());
  // An empty origin has no branch to pull: the first push comes before any sync.
  EXPECT_TRUE(run_vault_sync(repo, {}, clock).error->starts_with("sync failed: push failed: "));
  EXPECT_EQ(run_git_action(laptop.string(), "push", std::nullopt, false, sandbox.runner).out,
            "Pushed to remote\n");
  CommandText first = run_vault_sync(repo, {.push = true}, clock);
  EXPECT_FALSE(first.error.has_value()) << *first.error;
  EXPECT_EQ(first.out, "Already up to date\nPushed to remote\n");
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(test::read_file(fs::path(resolve_git_dir(laptop.string())) / "quillbox-last-sync"),
            "2023-11-14T22:13:20Z");

  sandbox.git(dir.path(), {"clone", "-q", "origin.git", "desk"});
  write(dir / "desk/entries/x.age", "x-desk");
  sandbox.git(dir / "desk", {"commit", "-q", "-am", "desk"});
  sandbox.git(dir / "desk", {"push", "-q"});
  write(laptop / "entries/x.age", "x-local");
  CommandText forced = run_vault_sync(repo, {.force = true}, clock);
  EXPECT_FALSE(forced.error.has_value()) << *forced.error;
  EXPECT_EQ(forced.out, "Pulled from remote\n");
  EXPECT_TRUE(forced.err.starts_with(
      "Warning: 1 conflict file(s) created:\n  .quarantine/entries/x.conflict-laptop.age\n"))
      << forced.err;

  CommandText quiet = run_vault_sync(repo, {.push = true, .quiet = true}, clock);
  EXPECT_EQ(quiet.out + quiet.err, "");
  EXPECT_FALSE(quiet.error.has_value());

  sandbox.git(laptop, {"remote", "set-url", "origin", "ssh://127.0.0.1:9/v.git"});
  CommandText offline = run_vault_sync(repo, {}, clock);
  EXPECT_EQ(offline.out, "Warning: could not reach remote \u2014 offline\n");
  EXPECT_FALSE(offline.error.has_value()) << *offline.error;

  CommandText git_pull =
      run_git_action(laptop.string(), "pull", std::nullopt, false, sandbox.runner);
  ASSERT_TRUE(git_pull.error.has_value());
  EXPECT_TRUE(git_pull.error->starts_with("pull failed: push failed: network error"))
      << *git_pull.error;
}

TEST(SyncFlow, MigrateConfigUntracksAndWarnsAboutHistory) {
  test::GitSandbox sandbox;
  test::TempDir dir;
  fs::path root = dir / "vault";
  GitRepo repo = sandbox.init_vault(root);
  EXPECT_EQ(run_sync_migrate_config(repo, false).out, "No tracked credential-path files.\n");

  test::write_file(root / "config.yaml", "github_token: ghp_plain\n");
  sandbox.git(root, {"add", "-f", "config.yaml"});
  sandbox.git(root, {"commit", "-q", "-m", "legacy"});
  CommandText text = run_sync_migrate_config(repo, false);
  EXPECT_FALSE(text.error.has_value()) << *text.error;
  std::string head = sandbox.git(root, {"rev-parse", "HEAD"}).substr(0, 9);
  EXPECT_EQ(text.out, "Untracked: config.yaml (file kept)\nCommit: " + head +
                          " Untrack credential-path files\n");
  EXPECT_EQ(text.err,
            "Warning: 1 commit(s) still carry credential-path files; rotate the exposed values "
            "and see 'quillbox doctor'\n");
}

}  // namespace
}  // namespace quillbox::sync
