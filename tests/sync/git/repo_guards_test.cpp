#include "sync/git/repo_guards.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sync/git/vault_commit.hpp"
#include "testing/git_sandbox.hpp"
#include "testing/testing.hpp"

namespace quillbox::sync {
namespace {

namespace fs = std::filesystem;

struct GuardFixture {
  test::GitSandbox sandbox;
  test::TempDir dir;
  fs::path root = dir / "vault";
  GitRepo repo = sandbox.init_vault(root);

  // Commits files the way a careless user or an older vault did: forced past .gitignore.
  std::string commit_forced(const std::vector<std::pair<std::string, std::string>>& files,
                            const std::string& message) {
    for (const auto& [path, content] : files) {
      fs::create_directories((root / path).parent_path());
      test::write_file(root / path, content);
      sandbox.git(root, {"add", "-f", "--", path});
    }
    sandbox.git(root, {"commit", "-q", "-m", message});
    return sandbox.git(root, {"rev-parse", "HEAD"}).substr(0, 40);
  }
};

TEST(RepoGuards, FindingsAreDescribed) {
  std::string commit(40, 'a');
  EXPECT_EQ(describe_credential_finding({commit, "mcp-tokens.json", {}}),
            "mcp-tokens.json is a deny-list path (commit aaaaaaaaa); remove it from history and "
            "rotate any value it carried");
  EXPECT_EQ(format_push_blocked_finding({commit, "config.yaml", {"a_token", "b_password"}}),
            "push blocked: config.yaml holds a secret-bearing value (a_token, b_password) in "
            "commit aaaaaaaaa; rotate the value and remove the path from history");
  EXPECT_EQ(config_plaintext_secret_keys("z_token: a\na_token: b\nz_token_ref: x\n"),
            (std::vector<std::string>{"a_token", "z_token"}));
  EXPECT_EQ(config_plaintext_secret_keys("x_token: quillbox://_config/x#credential\n"),
            std::vector<std::string>{});
}

TEST(RepoGuards, HistoryScanReportsSecretsButNotReferences) {
  GuardFixture f;
  EXPECT_TRUE(scan_history_for_credential_paths(f.repo, 500).value().empty());
  std::string refs = f.commit_forced(
      {{"config.yaml", "github_token: quillbox://_config/github_token#credential\n"}}, "refs");
  std::string leak = f.commit_forced(
      {{"config.yaml", "github_token: ghp_plain\n"}, {"mcp-tokens.json", "{}"}}, "leak");
  auto findings = scan_history_for_credential_paths(f.repo, 500);
  ASSERT_TRUE(findings.has_value()) << findings.error().display();
  EXPECT_EQ(*findings, (std::vector<CredentialFinding>{{leak, "config.yaml", {"github_token"}},
                                                       {leak, "mcp-tokens.json", {}}}));
  auto range = scan_range_for_credential_paths(f.repo, refs + "..HEAD");
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(range->size(), 2u);
}

TEST(RepoGuards, PushScopeObjections) {
  GuardFixture f;
  test::write_file(f.root / "entries/a.age", "a");
  ASSERT_TRUE(commit_vault_changes(f.repo, {}).has_value());
  f.sandbox.git(f.root, {"remote", "add", "origin", "https://me:pw@example.invalid/v.git"});
  EXPECT_EQ(check_push_scope(f.repo, "origin").value(),
            "push blocked: the remote URL stores a password in its userinfo (host "
            "example.invalid); remove it with 'git remote set-url' and use an SSH key or the git "
            "credential helper");
  f.sandbox.git(f.root, {"remote", "set-url", "origin", "ssh://me@example.invalid/v.git"});
  EXPECT_EQ(check_push_scope(f.repo, "origin").value(), std::nullopt);

  test::write_file(f.root / "app.log", "log");
  f.sandbox.git(f.root, {"add", "-f", "app.log"});
  EXPECT_EQ(check_push_scope(f.repo, "origin").value(),
            "push blocked: app.log is a deny-list path in the index; unstage it with 'git "
            "restore --staged app.log'");
  f.sandbox.git(f.root, {"commit", "-q", "-m", "log"});
  auto history = check_push_scope(f.repo, "origin").value();
  ASSERT_TRUE(history.has_value());
  EXPECT_TRUE(history->starts_with("push blocked: app.log is a deny-list path (commit "))
      << *history;
}

TEST(RepoGuards, IncomingPathsThatWouldWriteSecretsAreRefused) {
  GuardFixture f;
  test::write_file(f.root / "entries/a.age", "a");
  ASSERT_TRUE(commit_vault_changes(f.repo, {}).has_value());
  std::string base = f.sandbox.git(f.root, {"rev-parse", "HEAD"}).substr(0, 40);
  struct Case {
    const char* path;
    const char* content;
    bool objects;
  };
  const Case cases[] = {
      {"mcp-tokens.json", "{}", true},
      {"identity.age.prev", "old", true},
      {"config.yaml", "api_token: plain\n", true},
      {"config.yaml", "api_token: quillbox://_config/api_token#credential\n", false},
      {"app.log", "log", false},
      {".quarantine/entries/a.conflict-x.age", "copy", false},
  };
  for (const Case& c : cases) {
    f.sandbox.git(f.root, {"reset", "-q", "--hard", base});
    std::string incoming = f.commit_forced({{c.path, c.content}}, c.path);
    f.sandbox.git(f.root, {"reset", "-q", "--hard", base});
    auto objection = check_incoming_credential_paths(f.repo, incoming);
    ASSERT_TRUE(objection.has_value()) << c.path << ": " << objection.error().display();
    EXPECT_EQ(objection->has_value(), c.objects) << c.path;
    if (c.objects) {
      EXPECT_EQ(**objection, std::string("pull blocked: ") + c.path +
                                 " would be written into the vault and is a deny-list path; the "
                                 "local copy was kept, nothing was written");
    }
  }
  // A deletion of a tracked deny-listed file writes nothing.
  f.sandbox.git(f.root, {"reset", "-q", "--hard", base});
  f.commit_forced({{"mcp-tokens.json", "{}"}}, "tracked");
  f.sandbox.git(f.root, {"rm", "-q", "--cached", "mcp-tokens.json"});
  f.sandbox.git(f.root, {"commit", "-q", "-m", "untrack"});
  std::string deletion = f.sandbox.git(f.root, {"rev-parse", "HEAD"}).substr(0, 40);
  f.sandbox.git(f.root, {"reset", "-q", "--hard", "HEAD~1"});
  EXPECT_EQ(check_incoming_credential_paths(f.repo, deletion).value(), std::nullopt);
}

TEST(RepoGuards, TheCommitThatUntracksDoesNotBlockPushes) {
  GuardFixture f;
  f.sandbox.git(f.dir.path(), {"init", "-q", "--bare", "-b", "master", "origin.git"});
  f.sandbox.git(f.root, {"remote", "add", "origin", (f.dir / "origin.git").string()});
  // The earlier tool committed and pushed the token store.
  f.commit_forced({{"mcp-tokens.json", "{}"}, {"entries/a.age", "a"}}, "legacy");
  f.sandbox.git(f.root, {"push", "-q", "-u", "origin", "master"});
  ASSERT_TRUE(untrack_credential_paths(f.repo).has_value());
  EXPECT_EQ(check_push_scope(f.repo, "origin").value(), std::nullopt);
  EXPECT_EQ(scan_history_for_credential_paths(f.repo, 500).value().size(), 1u);
}

TEST(RepoGuards, UntrackingKeepsTheFilesAndCommits) {
  GuardFixture f;
  EXPECT_TRUE(untrack_credential_paths(f.repo).value().untracked.empty());
  f.commit_forced({{"config.yaml", "a: b\n"}, {"entries/a.age", "a"}, {".runtime-port", "1"}},
                  "legacy");
  test::write_file(f.root / "entries/a.age", "changed");
  f.sandbox.git(f.root, {"add", "entries/a.age"});
  auto refused = untrack_credential_paths(f.repo);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "refusing to migrate: entries/a.age is staged; commit or unstage it first");
  f.sandbox.git(f.root, {"restore", "--staged", "entries/a.age"});

  auto report = untrack_credential_paths(f.repo);
  ASSERT_TRUE(report.has_value()) << report.error().display();
  EXPECT_EQ(report->untracked, (std::vector<std::string>{".runtime-port", "config.yaml"}));
  ASSERT_TRUE(report->commit.has_value());
  EXPECT_EQ(report->commit->subject, "Untrack credential-path files");
  EXPECT_TRUE(fs::exists(f.root / "config.yaml"));
  EXPECT_EQ(f.sandbox.git(f.root, {"ls-files"}), "entries/a.age\n");
}

}  // namespace
}  // namespace quillbox::sync
