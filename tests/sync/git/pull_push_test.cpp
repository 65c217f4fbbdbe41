#include "sync/git/pull_push.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sync/git/device_identity.hpp"
#include "sync/git/merge_resolution.hpp"
#include "sync/git/repo_guards.hpp"
#include "sync/git/vault_commit.hpp"
#include "sync/git/vault_git_files.hpp"
#include "testing/git_sandbox.hpp"
#include "testing/testing.hpp"

namespace quillbox::sync {
namespace {

namespace fs = std::filesystem;

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Two devices of one vault through a bare origin: "laptop" is the vault under test, driven by
// the library; "desk" is another device, driven by plain git.
struct TwoDevices {
  TwoDevices() {
    sandbox.git(dir.path(), {"init", "-q", "--bare", "-b", "master", "origin.git"});
    test::write_file(laptop / ".device-id", "laptop");
    write(laptop, "entries/x.age", "x1");
    write(laptop, "entries/y.age", "y1");
    EXPECT_TRUE(commit_vault_changes(repo, {"start", {}, {}, {}}).has_value());
    EXPECT_TRUE(git_remote_add(repo, "origin", origin.string()).has_value());
    PushOutcome pushed = push_vault(repo, "origin");
    EXPECT_TRUE(pushed.pushed) << pushed.message.value_or("");
    sandbox.git(dir.path(), {"clone", "-q", origin.string(), desk.string()});
  }

  static void write(const fs::path& root, const std::string& rel, const std::string& content) {
    fs::create_directories((root / rel).parent_path());
    test::write_file(root / rel, content);
  }
  // The other device changes a file and pushes.
  void desk_commits(const std::string& rel, const std::string& content, bool force = false) {
    write(desk, rel, content);
    if (force) {
      sandbox.git(desk, {"add", "-f", "--", rel});
    } else {
      sandbox.git(desk, {"add", "--", rel});
    }
    sandbox.git(desk, {"commit", "-q", "-m", "desk: " + rel});
    sandbox.git(desk, {"push", "-q", "origin", "master"});
  }

  test::GitSandbox sandbox;
  test::TempDir dir;
  fs::path origin = dir / "origin.git";
  fs::path laptop = dir / "laptop";
  fs::path desk = dir / "desk";
  GitRepo repo = sandbox.init_vault(laptop);
};

TEST(PullPush, ChangesTravelBetweenDevices) {
  TwoDevices d;
  PushOutcome again = push_vault(d.repo, "origin");
  EXPECT_TRUE(again.pushed && again.up_to_date) << again.message.value_or("");
  EXPECT_EQ(again.remote_url, d.origin.string());

  d.desk_commits("entries/x.age", "x2");
  PullOutcome pulled = pull_vault(d.repo, "origin");
  EXPECT_FALSE(pulled.message.has_value()) << *pulled.message;
  EXPECT_TRUE(pulled.pulled && pulled.updated);
  EXPECT_EQ(test::read_file(d.laptop / "entries/x.age"), "x2");

  PullOutcome nothing = pull_vault(d.repo, "origin");
  EXPECT_TRUE(nothing.pulled && !nothing.updated) << nothing.message.value_or("");

  TwoDevices::write(d.laptop, "entries/z.age", "z1");
  ASSERT_TRUE(commit_vault_changes(d.repo, {"Add z", {"entries/z.age"}, {}, {}}).has_value());
  PushOutcome pushed = push_vault(d.repo, "origin");
  EXPECT_TRUE(pushed.pushed && !pushed.up_to_date) << pushed.message.value_or("");
  d.sandbox.git(d.desk, {"pull", "-q", "origin", "master"});
  EXPECT_EQ(test::read_file(d.desk / "entries/z.age"), "z1");
}

TEST(PullPush, WithoutARemoteNothingRuns) {
  test::GitSandbox sandbox;
  test::TempDir dir;
  GitRepo repo = sandbox.init_vault(dir / "vault");
  PushOutcome push = push_vault(repo, "origin");
  EXPECT_TRUE(push.up_to_date && !push.pushed);
  EXPECT_EQ(push.message, "no 'origin' remote configured");
  for (PullOutcome pull : {pull_vault(repo, "origin"), force_pull_vault(repo, "origin")}) {
    EXPECT_TRUE(pull.no_remote && !pull.pulled && !pull.message.has_value());
  }
}

// A template changed on both sides is no file the pull settles, so the whole merge is undone.
TEST(PullPush, AFailedMergeIsAbortedAndLocalWorkCopied) {
  TwoDevices d;
  d.desk_commits("entries/x.age", "x-desk");
  d.desk_commits("templates/t.tmpl", "t-desk");
  TwoDevices::write(d.laptop, "entries/x.age", "x-laptop");
  TwoDevices::write(d.laptop, "templates/t.tmpl", "t-laptop");
  ASSERT_TRUE(commit_vault_changes(d.repo, {"laptop edit", {}, {}, {}}).has_value());

  PullOutcome pulled = pull_vault(d.repo, "origin");
  ASSERT_TRUE(pulled.message.has_value());
  EXPECT_TRUE(
      pulled.message->starts_with("push failed: pull failed: git command failed (exit "
                                  "status: 1): "))
      << *pulled.message;
  EXPECT_FALSE(pulled.pulled);
  EXPECT_FALSE(merge_in_progress(d.laptop.string()));
  EXPECT_EQ(test::read_file(d.laptop / "entries/x.age"), "x-laptop");
  EXPECT_EQ(test::read_file(d.laptop / ".quarantine/entries/x.conflict-laptop.age"), "x-laptop");
  EXPECT_FALSE(fs::exists(d.laptop / ".quarantine/entries/y.conflict-laptop.age"));
  // A retried pull meets its own copy and is not stopped by it.
  PullOutcome retried = pull_vault(d.repo, "origin");
  EXPECT_TRUE(retried.message->starts_with("push failed: pull failed: ")) << *retried.message;
}

TEST(PullPush, ForcePullSavesWhatTheResetDestroys) {
  TwoDevices d;
  d.desk_commits("entries/x.age", "x-desk");
  d.desk_commits(".quarantine/entries/x.conflict-laptop.age", "taken", true);
  TwoDevices::write(d.laptop, "entries/x.age", "x-local");

  PullOutcome refused = force_pull_vault(d.repo, "origin");
  EXPECT_EQ(refused.message,
            "cannot preserve local changes: remote already tracks "
            ".quarantine/entries/x.conflict-laptop.age");
  EXPECT_EQ(test::read_file(d.laptop / "entries/x.age"), "x-local");

  d.sandbox.git(d.desk, {"rm", "-q", "-r", ".quarantine"});
  d.sandbox.git(d.desk, {"rm", "-q", "entries/y.age"});
  d.sandbox.git(d.desk, {"commit", "-q", "-m", "cleanup"});
  d.sandbox.git(d.desk, {"push", "-q", "origin", "master"});
  TwoDevices::write(d.laptop, "entries/y.age", "y-local");

  PullOutcome forced = force_pull_vault(d.repo, "origin");
  EXPECT_FALSE(forced.message.has_value()) << *forced.message;
  EXPECT_TRUE(forced.pulled && forced.updated);
  EXPECT_EQ(test::read_file(d.laptop / "entries/x.age"), "x-desk");
  EXPECT_FALSE(fs::exists(d.laptop / "entries/y.age"));
  EXPECT_EQ(test::read_file(d.laptop / ".quarantine/entries/x.conflict-laptop.age"), "x-local");
  EXPECT_EQ(test::read_file(d.laptop / ".quarantine/entries/y.conflict-laptop.age"), "y-local");
}

TEST(PullPush, DenyListedPathsNeitherLeaveNorArrive) {
  TwoDevices d;
  d.desk_commits("mcp-tokens.json", "{\"token\":\"t\"}", true);
  PullOutcome pulled = pull_vault(d.repo, "origin");
  EXPECT_EQ(pulled.message,
            "pull blocked: mcp-tokens.json would be written into the vault and is a deny-list "
            "path; the local copy was kept, nothing was written");
  EXPECT_FALSE(fs::exists(d.laptop / "mcp-tokens.json"));

  TwoDevices::write(d.laptop, "config.yaml", "github_token: ghp_plain\n");
  d.sandbox.git(d.laptop, {"add", "-f", "config.yaml"});
  d.sandbox.git(d.laptop, {"commit", "-q", "-m", "oops"});
  PushOutcome pushed = push_vault(d.repo, "origin");
  EXPECT_FALSE(pushed.pushed);
  ASSERT_TRUE(pushed.message.has_value());
  EXPECT_TRUE(pushed.message->starts_with(
      "push blocked: config.yaml holds a secret-bearing value (github_token) in commit "))
      << *pushed.message;
}

TEST(PullPush, CredentialsInTheRemoteUrlAreNeverShown) {
  test::GitSandbox sandbox;
  test::TempDir dir;
  GitRepo repo = sandbox.init_vault(dir / "vault");
  test::write_file(dir / "vault/entries/a.age", "a");
  ASSERT_TRUE(commit_vault_changes(repo, {}).has_value());
  ASSERT_TRUE(git_remote_add(repo, "origin", "https://alice:s3cr3t@127.0.0.1:9/v.git").has_value());

  PushOutcome pushed = push_vault(repo, "origin");
  ASSERT_TRUE(pushed.message.has_value());
  EXPECT_TRUE(
      pushed.message->starts_with("push blocked: the remote URL stores a password in its "
                                  "userinfo (host 127.0.0.1:9)"))
      << *pushed.message;
  PullOutcome pulled = pull_vault(repo, "origin");
  ASSERT_TRUE(pulled.message.has_value());
  EXPECT_TRUE(pulled.message->starts_with(
      "push failed: network error - please check your connection: git command failed"))
      << *pulled.message;
  for (const std::string& message : {*pushed.message, *pulled.message}) {
    EXPECT_EQ(message.find("s3cr3t"), std::string::npos) << message;
  }
}

// Both devices changed the same entry, the recipients and the manifest: the remote's entry stays
// in place and this device's is a conflict copy, the recipients take both sides' keys, the
// manifest is rebuilt, and the merge is committed.
TEST(PullPush, AMergeOfVaultFilesIsSettled) {
  TwoDevices d;
  d.desk_commits("recipients.txt", "# keys\nage1base\nage1gone\n");
  d.desk_commits("manifest.age", "m-base");
  ASSERT_TRUE(pull_vault(d.repo, "origin").pulled);
  d.desk_commits("entries/x.age", "x-desk");
  d.desk_commits("recipients.txt", "# keys\nage1base\nage1desk\n");
  d.desk_commits("manifest.age", "m-desk");
  TwoDevices::write(d.laptop, "entries/x.age", "x-laptop");
  TwoDevices::write(d.laptop, "recipients.txt", "# keys\nage1base\nage1gone\nage1laptop\n");
  TwoDevices::write(d.laptop, "manifest.age", "m-laptop");
  ASSERT_TRUE(commit_vault_changes(d.repo, {"laptop edit", {}, {}, {}}).has_value());
  std::string before = trimmed(d.sandbox.git(d.laptop, {"rev-parse", "HEAD"}));

  // Without a way to rebuild the manifest the merge is undone as before.
  PullOutcome refused = pull_vault(d.repo, "origin");
  EXPECT_FALSE(refused.pulled);
  EXPECT_EQ(trimmed(d.sandbox.git(d.laptop, {"rev-parse", "HEAD"})), before);
  fs::remove_all(d.laptop / ".quarantine");
  // A rebuild that fails undoes the merge too, and says why.
  PullOutcome failed = pull_vault(d.repo, "origin", []() -> Result<ManifestRebuild, std::string> {
    return ManifestRebuild([]() -> Result<void, std::string> {
      return unexpected(std::string("no key"));
    });
  });
  EXPECT_EQ(failed.message, "cannot rebuild the manifest for the merge: no key");
  EXPECT_EQ(trimmed(d.sandbox.git(d.laptop, {"rev-parse", "HEAD"})), before);
  EXPECT_EQ(test::read_file(d.laptop / "entries/x.age"), "x-laptop");
  EXPECT_FALSE(merge_in_progress(d.laptop.string()));
  fs::remove_all(d.laptop / ".quarantine");

  int prepared = 0;
  PrepareManifestRebuild prepare = [&]() -> Result<ManifestRebuild, std::string> {
    ++prepared;
    return ManifestRebuild([&]() -> Result<void, std::string> {
      // The merged entry is in place when the manifest is rebuilt.
      EXPECT_EQ(test::read_file(d.laptop / "entries/x.age"), "x-desk");
      TwoDevices::write(d.laptop, "manifest.age", "m-rebuilt");
      return {};
    });
  };
  PullOutcome pulled = pull_vault(d.repo, "origin", prepare);
  EXPECT_EQ(pulled.message, std::nullopt);
  EXPECT_TRUE(pulled.pulled && pulled.updated);
  EXPECT_EQ(prepared, 1);
  EXPECT_EQ(pulled.conflict_copies,
            std::vector<std::string>{".quarantine/entries/x.conflict-laptop.age"});
  EXPECT_EQ(test::read_file(d.laptop / "entries/x.age"), "x-desk");
  EXPECT_EQ(test::read_file(d.laptop / ".quarantine/entries/x.conflict-laptop.age"), "x-laptop");
  EXPECT_EQ(test::read_file(d.laptop / "recipients.txt"),
            "# keys\nage1base\nage1laptop\nage1desk\n");
  EXPECT_EQ(test::read_file(d.laptop / "manifest.age"), "m-rebuilt");
  EXPECT_FALSE(merge_in_progress(d.laptop.string()));
  EXPECT_EQ(d.sandbox.git(d.laptop, {"status", "--porcelain", "--untracked-files=no"}), "");
  EXPECT_EQ(trimmed(d.sandbox.git(d.laptop, {"rev-list", "--parents", "-1", "HEAD"})).size(),
            3 * 40 + 2)
      << "a merge commit";
}

// A recipients file this device never committed meets one the remote added: both keys stay,
// and a copy a killed pull left in the git directory is given back by the next pull.
TEST(PullPush, AnUntrackedRecipientsFileIsMergedNotRefused) {
  TwoDevices d;
  TwoDevices::write(d.laptop, "recipients.txt", "age1laptop\n");
  d.desk_commits("recipients.txt", "age1desk\n");
  PullOutcome pulled = pull_vault(d.repo, "origin");
  EXPECT_TRUE(pulled.pulled) << pulled.message.value_or("");
  EXPECT_EQ(test::read_file(d.laptop / "recipients.txt"), "age1desk\nage1laptop\n");
  fs::path kept = d.laptop / ".git/quillbox-aside-recipients.txt";
  EXPECT_FALSE(fs::exists(kept));

  test::write_file(kept, "age1lost\n");
  EXPECT_TRUE(pull_vault(d.repo, "origin").pulled);
  EXPECT_EQ(test::read_file(d.laptop / "recipients.txt"), "age1desk\nage1laptop\nage1lost\n");
  EXPECT_FALSE(fs::exists(kept));
}

TEST(PullPush, MergeRecipientLines) {
  struct Case {
    const char* name;
    std::optional<std::string> base, ours, theirs;
    std::string merged;
  };
  const Case cases[] = {
      {"both added", std::nullopt, "# mine\nage1a\n", "age1b\nage1a\n", "# mine\nage1a\nage1b\n"},
      {"theirs removed", "age1a\nage1b\n", "age1a\nage1b\nage1c\n", "age1a\n", "age1a\nage1c\n"},
      {"ours removed", "age1a\nage1b\n", "age1a\n", "age1a\nage1b\nage1d\n", "age1a\nage1d\n"},
      {"no final newline", "age1a", "age1a", "age1a\nage1b", "age1a\nage1b\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(merge_recipient_lines(c.base, c.ours, c.theirs), c.merged) << c.name;
  }
}

// A device that stops carrying "identity.age" (it has a key of its own) takes nothing from the
// others: a pull that removes the file leaves it in place, and this device stops carrying it too.
TEST(PullPush, APullNeverTakesTheIdentityAway) {
  TwoDevices d;
  ASSERT_EQ(trimmed(d.sandbox.git(d.laptop, {"ls-files", "identity.age"})), "identity.age");
  GitRepo desk = d.sandbox.open(d.desk);
  ASSERT_TRUE(keep_own_identity(desk).has_value());
  d.desk_commits("entries/y.age", "y-desk");
  ASSERT_EQ(d.sandbox.git(d.desk, {"ls-tree", "HEAD", "identity.age"}), "");

  PullOutcome pulled = pull_vault(d.repo, "origin");
  EXPECT_TRUE(pulled.pulled) << pulled.message.value_or("");
  EXPECT_EQ(test::read_file(d.laptop / "identity.age"), "identity\n");
  EXPECT_TRUE(keeps_own_identity(d.repo));
  TwoDevices::write(d.laptop, "entries/z.age", "z");
  ASSERT_TRUE(commit_vault_changes(d.repo, {"laptop", {}, {}, {}}).has_value());
  EXPECT_EQ(d.sandbox.git(d.laptop, {"ls-tree", "HEAD", "identity.age"}), "");
}

}  // namespace
}  // namespace quillbox::sync
