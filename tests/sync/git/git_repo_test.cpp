#include "sync/git/git_repo.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sync/git/vault_commit.hpp"
#include "sync/git/vault_git_files.hpp"
#include "testing/fixed_clock.hpp"
#include "testing/fixed_environment.hpp"
#include "testing/git_sandbox.hpp"
#include "testing/testing.hpp"

namespace quillbox::sync {
namespace {

namespace fs = std::filesystem;

struct RepoFixture {
  test::GitSandbox sandbox;
  test::TempDir dir;
  fs::path root = dir / "vault";
  std::optional<GitRepo> repo{sandbox.init_vault(root)};
};

std::vector<std::string> tracked(const RepoFixture& f) {
  auto files = git_ls_files(*f.repo);
  EXPECT_TRUE(files.has_value());
  return files.value_or(std::vector<std::string>{});
}

TEST(GitRepo, OpenNeedsADotGit) {
  test::GitSandbox sandbox;
  test::TempDir dir;
  auto plain = open_git_repo(dir.path().string(), sandbox.runner);
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().display(), "git repository path is invalid: " + dir.path().string());
  test::write_file(dir / ".git", "gitdir: elsewhere\n");
  EXPECT_TRUE(open_git_repo(dir.path().string(), sandbox.runner).has_value());
}

TEST(GitRepo, InitMakesARepositoryOnMasterWithTheDefaultIdentity) {
  RepoFixture f;
  EXPECT_EQ(current_branch(*f.repo), "master");
  EXPECT_EQ(git_config_get(*f.repo, "user.name"), "Orvanel Vault");
  EXPECT_EQ(git_config_get(*f.repo, "user.email"), std::string(kDefaultCommitEmail));
  EXPECT_NE(test::read_file(f.root / ".git/info/exclude").find("/.quillbox-zell"),
            std::string::npos);
  // A second initialisation changes nothing.
  EXPECT_TRUE(init_vault_git_repo(f.root.string(), f.sandbox.runner).has_value());
}

TEST(GitRepo, CommitStagesOnlyWhatMayTravel) {
  RepoFixture f;
  fs::create_directories(f.root / "entries/work");
  test::write_file(f.root / "entries/work/aws.age", "ciphertext");
  test::write_file(f.root / "manifest.age", "manifest");
  test::write_file(f.root / "notes.txt", "not vault content");
  test::write_file(f.root / ".device-id", "laptop");
  test::write_file(f.root / "entries/old.conflict-laptop.age", "copy");
  auto committed = commit_vault_changes(*f.repo, CommitRequest{});
  ASSERT_TRUE(committed.has_value()) << committed.error().display();
  ASSERT_TRUE(committed->has_value());
  EXPECT_EQ((*committed)->subject, "Update from Orvanel Vault");
  EXPECT_EQ((*committed)->author, "Orvanel Vault <" + std::string(kDefaultCommitEmail) + ">");
  // identity.age is committed although .gitignore names it; config.yaml never is.
  EXPECT_EQ(tracked(f), (std::vector<std::string>{".gitignore", "entries/work/aws.age",
                                                  "identity.age", "manifest.age"}));
  EXPECT_EQ(test::read_file(f.root / ".gitignore"), kVaultGitignoreTemplate);

  // Only config.yaml changed: nothing to commit.
  test::write_file(f.root / "config.yaml", "vault:\n  pseudonymize_paths: true\n");
  auto nothing = commit_vault_changes(*f.repo, CommitRequest{});
  ASSERT_TRUE(nothing.has_value()) << nothing.error().display();
  EXPECT_FALSE(nothing->has_value());
}

TEST(GitRepo, NamedPathsCommitDeletionsAndRefuseEscapes) {
  RepoFixture f;
  test::write_file(f.root / "entries/a.age", "a");
  ASSERT_TRUE(commit_vault_changes(*f.repo, {"Add a", {"entries/a.age"}, {}, {}}).has_value());
  fs::remove(f.root / "entries/a.age");
  auto deleted = commit_vault_changes(
      *f.repo, {"Delete a", {"entries/a.age", "manifest.age"}, "Alice", "alice@example.invalid"});
  ASSERT_TRUE(deleted.has_value()) << deleted.error().display();
  ASSERT_TRUE(deleted->has_value());
  EXPECT_EQ((*deleted)->subject, "Delete a");
  EXPECT_EQ((*deleted)->author, "Alice <alice@example.invalid>");
  EXPECT_TRUE(tracked(f).empty());

  auto unchanged = commit_vault_changes(*f.repo, {"again", {"entries/a.age"}, {}, {}});
  ASSERT_TRUE(unchanged.has_value());
  EXPECT_FALSE(unchanged->has_value());

  for (const char* bad : {"/etc/passwd", "entries/../config.yaml"}) {
    auto refused = commit_vault_changes(*f.repo, {"x", {bad}, {}, {}});
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_EQ(refused.error().display(), std::string("git repository path is invalid: ") + bad);
  }
}

TEST(GitRepo, DenyListedPathsNeverReachACommit) {
  RepoFixture f;
  test::write_file(f.root / "entries/a.age", "a");
  ASSERT_TRUE(commit_vault_changes(*f.repo, {}).has_value());
  // The user staged the configuration by hand.
  f.sandbox.git(f.root, {"add", "-f", "config.yaml"});
  auto refused = commit_vault_changes(*f.repo, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "refusing to commit: config.yaml is a deny-list path in the index; unstage it with "
            "'git restore --staged config.yaml'");
  f.sandbox.git(f.root, {"restore", "--staged", "config.yaml"});

  // A named directory would bring its deny-listed files along with the force flag.
  fs::create_directories(f.root / "entries/team");
  test::write_file(f.root / "entries/team/x.age", "x");
  test::write_file(f.root / "entries/team/x.conflict-laptop.age", "copy");
  auto directory = commit_vault_changes(*f.repo, {"team", {"entries/team"}, {}, {}});
  ASSERT_FALSE(directory.has_value());
  EXPECT_NE(directory.error().display().find("entries/team/x.conflict-laptop.age"),
            std::string::npos);
  EXPECT_EQ(f.sandbox.git(f.root, {"diff", "--cached", "--name-only"}), "");
}

// The configured name and email (the last value of a key, a blank one counting as unset), else
// the built-in identity; a request's own names win.
TEST(GitRepo, CommitIdentityFromTheConfigurationOrTheDefaults) {
  struct Case {
    const char* label;
    std::vector<std::vector<std::string>> config;  // git config commands, in order
    CommitRequest request;
    std::string name;
    std::string email;
  };
  const std::string default_email(kDefaultCommitEmail);
  const Case cases[] = {
      {"unset",
       {{"--unset", "user.name"}, {"--unset", "user.email"}},
       {},
       "Orvanel Vault",
       default_email},
      {"set",
       {{"user.name", "Ann"}, {"user.email", "ann@example.org"}},
       {},
       "Ann",
       "ann@example.org"},
      {"last value wins",
       {{"user.name", "Ann"}, {"--add", "user.name", "Bob"}, {"--unset", "user.email"}},
       {},
       "Bob",
       default_email},
      {"blank",
       {{"user.name", "  "}, {"user.email", "ann@example.org"}},
       {},
       "Orvanel Vault",
       "ann@example.org"},
      {"request", {{"user.name", "Ann"}}, {"", {}, "Carl", std::nullopt}, "Carl", default_email},
  };
  for (const Case& c : cases) {
    RepoFixture f;
    for (const auto& words : c.config) {
      std::vector<std::string> command = {"config"};
      command.insert(command.end(), words.begin(), words.end());
      ASSERT_TRUE(run_git(*f.repo, command)) << c.label;
    }
    CommitIdentity identity = resolve_commit_identity(*f.repo, c.request);
    EXPECT_EQ(identity.name, c.name) << c.label;
    EXPECT_EQ(identity.email, c.email) << c.label;
  }
}

TEST(GitRepo, HooksOfTheRepositoryDoNotRun) {
  RepoFixture f;
  fs::path marker = f.dir / "hook-ran";
  fs::path hook = f.root / ".git/hooks/pre-commit";
  test::write_file(hook, "#!/bin/sh\ntouch '" + marker.string() + "'\n");
  ::chmod(hook.c_str(), 0700);
  test::write_file(f.root / "entries/a.age", "a");
  auto committed = commit_vault_changes(*f.repo, {});
  ASSERT_TRUE(committed.has_value()) << committed.error().display();
  EXPECT_TRUE(committed->has_value());
  EXPECT_FALSE(fs::exists(marker));
}

TEST(GitRepo, StatusLogAndShow) {
  RepoFixture f;
  test::write_file(f.root / "entries/a.age", "first");
  ASSERT_TRUE(commit_vault_changes(*f.repo, {"one", {}, {}, {}}).has_value());
  test::write_file(f.root / "entries/a.age", "second");
  test::write_file(f.root / "entries/new file.age", "n");
  f.sandbox.git(f.root, {"mv", "entries/a.age", "entries/b.age"});
  auto status = git_status_entries(*f.repo);
  ASSERT_TRUE(status.has_value()) << status.error().display();
  std::vector<std::string> paths;
  for (const StatusEntry& e : *status)
    paths.push_back(e.path + ":" + e.index_status + e.worktree_status);
  EXPECT_EQ(paths, (std::vector<std::string>{"entries/b.age:RM", "entries/new file.age:??"}));

  auto shown = git_show_file(*f.repo, "HEAD", "entries/a.age");
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(as_text(shown->out.span()), "first");
  EXPECT_TRUE(git_object_exists(*f.repo, "HEAD", "entries/a.age"));
  EXPECT_FALSE(git_object_exists(*f.repo, "HEAD", "entries/b.age"));

  ASSERT_TRUE(commit_vault_changes(*f.repo, {"two", {}, {}, {}}).has_value());
  auto log = git_log_commits(*f.repo, std::nullopt, 0);
  ASSERT_TRUE(log.has_value()) << log.error().display();
  ASSERT_EQ(log->size(), 2u);
  EXPECT_EQ((*log)[0].subject, "two");
  EXPECT_EQ((*log)[1].subject, "one");
  EXPECT_EQ((*log)[0].date.size(), 25u) << (*log)[0].date;  // 2024-01-02T03:04:05+00:00
  auto filtered = git_log_commits(*f.repo, std::string_view("entries/b.age"), 0);
  ASSERT_TRUE(filtered.has_value());
  EXPECT_EQ(filtered->size(), 1u);
  EXPECT_FALSE(git_log_commits(*f.repo, std::string_view("../x"), 0).has_value());
  auto names = git_diff_names(*f.repo, (*log)[1].hash, (*log)[0].hash);
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names,
            (std::vector<std::string>{"entries/a.age", "entries/b.age", "entries/new file.age"}));
}

TEST(GitRepo, RemotesAreCheckedBeforeGitSeesThem) {
  RepoFixture f;
  EXPECT_EQ(git_remote_get_url(*f.repo, "origin").value(), std::nullopt);
  ASSERT_TRUE(git_remote_add(*f.repo, "origin", "ssh://me@host/~/v.git").has_value());
  EXPECT_EQ(git_remote_get_url(*f.repo, "origin").value(), "ssh://me@host/~/v.git");
  auto option = git_remote_add(*f.repo, "--mirror=fetch", "x");
  ASSERT_FALSE(option.has_value());
  EXPECT_EQ(option.error().display(),
            "git output was invalid: invalid remote name: --mirror=fetch");
  ASSERT_TRUE(git_remote_add(*f.repo, "odd", "-not-an-option").has_value());
  EXPECT_EQ(git_remote_get_url(*f.repo, "odd").value(), "-not-an-option");
}

TEST(VaultGitFiles, GitignoreKeepsTheUsersLinesAndAddsMissingEntries) {
  RepoFixture f;
  test::write_file(f.root / ".gitignore", "# mine\r\nsecrets/\n*.key");
  ASSERT_TRUE(write_vault_gitignore(*f.repo).has_value());
  std::string written = test::read_file(f.root / ".gitignore");
  EXPECT_TRUE(written.starts_with("# mine\nsecrets/\n*.key\nidentity.age\n.device-id\n*.pem\n"))
      << written;
  EXPECT_TRUE(written.ends_with("*.swo\n*~\n"));
  EXPECT_EQ(written.find("# Credential"), std::string::npos);
  EXPECT_EQ(written.find("*.key", written.find("*.key") + 1), std::string::npos) << written;
  ASSERT_TRUE(write_vault_gitignore(*f.repo).has_value());
  EXPECT_EQ(test::read_file(f.root / ".gitignore"), written);
}

TEST(VaultGitFiles, DeviceNames) {
  struct Case {
    const char* name;
    const char* normal;
  };
  const Case cases[] = {
      {"  Laptop.Local. ", "laptop"},
      {"mybox.home.arpa", "mybox"},
      {"x.lan.local", "x.lan"},
      {".local", "unknown"},
      {"my box", "unknown"},
      {"", "unknown"},
      {"..", "unknown"},
      {"Build_7-a", "build_7-a"},
      {"caf\xc3\xa9", "unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_device_name(c.name), c.normal) << c.name;
}

TEST(VaultGitFiles, DeviceIdFileIsReadOrWritten) {
  test::TempDir dir;
  test::FixedEnvironment env{{"HOSTNAME", "Desk.lan"}, {"COMPUTERNAME", "other"}};
  EXPECT_EQ(read_device_id(dir.path().string(), env), "desk");
  EXPECT_EQ(test::read_file(dir / ".device-id"), "desk");
  test::write_file(dir / ".device-id", " Phone \n");
  EXPECT_EQ(read_device_id(dir.path().string(), env), "phone");
  test::write_file(dir / ".device-id", "unknown");
  test::FixedEnvironment windows{{"COMPUTERNAME", "WORKPC"}};
  EXPECT_EQ(read_device_id(dir.path().string(), windows), "workpc");
}

TEST(VaultGitFiles, GitDirectoryAndMarkers) {
  test::GitSandbox sandbox;
  test::TempDir dir;
  fs::create_directories(dir / "real-git");
  test::write_file(dir / ".git", "gitdir: real-git\n");
  EXPECT_EQ(resolve_git_dir(dir.path().string()), (dir / "real-git").string());
  EXPECT_FALSE(merge_in_progress(dir.path().string()));
  test::write_file(dir / "real-git/MERGE_HEAD", "x");
  EXPECT_TRUE(merge_in_progress(dir.path().string()));

  auto repo = open_git_repo(dir.path().string(), sandbox.runner);
  ASSERT_TRUE(repo.has_value());
  test::FixedClock clock(1700000000);
  ASSERT_TRUE(write_last_sync_marker(*repo, clock).has_value());
  EXPECT_EQ(test::read_file(dir / "real-git/quillbox-last-sync"), "2023-11-14T22:13:20Z");
}

}  // namespace
}  // namespace quillbox::sync
