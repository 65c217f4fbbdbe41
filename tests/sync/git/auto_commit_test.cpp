#include "sync/git/auto_commit.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "store/entries/entry_write.hpp"
#include "sync/git/git_repo.hpp"
#include "testing/git_sandbox.hpp"
#include "testing/test_vault.hpp"
#include "testing/testing.hpp"

namespace quillbox::sync {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNow = "2024-05-01T10:00:00Z";

class RecordedWarnings final : public store::WarningSink {
 public:
  void warn(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

std::string subjects(const test::GitSandbox& sandbox, const fs::path& root) {
  return sandbox.git(root, {"log", "--format=%s"});
}

TEST(AutoCommit, EachEntryWriteBecomesOneCommit) {
  for (bool pseudonymize : {false, true}) {
    test::GitSandbox sandbox;
    test::TestVault vault(pseudonymize);
    ASSERT_TRUE(init_vault_git_repo(vault.root.string(), sandbox.runner).has_value());
    auto entry = test::entry_from_json(R"({"data":{"password":"hunter2"}})");
    ASSERT_TRUE(
        store::write_entry(*vault.store, "work/aws", entry, vault.identity, kNow).has_value());
    auto committed = auto_commit_vault_change(*vault.store, vault.identity, "work/aws", "Update",
                                              sandbox.runner);
    ASSERT_TRUE(committed.has_value()) << committed.error();
    EXPECT_EQ(subjects(sandbox, vault.root), "Update work/aws\n");
    std::string files = sandbox.git(vault.root, {"ls-files"});
    EXPECT_NE(files.find("manifest.age\n"), std::string::npos) << files;
    EXPECT_EQ(files.find("config.yaml"), std::string::npos) << files;
    // The logical name stays out of the tree of a pseudonymised vault.
    bool named = files.find("entries/work/aws.age\n") != std::string::npos;
    EXPECT_EQ(named, !pseudonymize) << files;

    // Nothing changed since: no second commit, still success.
    ASSERT_TRUE(
        auto_commit_vault_change(*vault.store, vault.identity, "work/aws", "Update", sandbox.runner)
            .has_value());
    EXPECT_EQ(subjects(sandbox, vault.root), "Update work/aws\n");
  }
}

// A probe taken before the write (git's settings and the paths staged already, read while the
// write runs) changes nothing the commit does: the same commits, the same refusal of a
// deny-listed path the user staged by hand, success with nothing to commit.
TEST(AutoCommit, AProbeTakenBeforeTheWriteCommitsTheSame) {
  struct Step {
    const char* name;
    bool write;
    std::vector<std::string> before;  // a git command run before the probe, if any
  };
  const Step steps[] = {
      {"a", true, {}},
      {"a", false, {}},  // nothing to commit
      {"b", true, {}},
      {"c", true, {"add", "-f", "config.yaml"}},  // refused
      {"c", false, {"restore", "--staged", "config.yaml"}},
  };
  auto outcomes = [&](bool probed) {
    test::GitSandbox sandbox;
    test::TestVault vault(test::TestVaultOptions{});
    EXPECT_TRUE(init_vault_git_repo(vault.root.string(), sandbox.runner).has_value());
    auto entry = test::entry_from_json(R"({"data":{"password":"hunter2"}})");
    std::vector<std::string> seen;
    for (const Step& step : steps) {
      if (!step.before.empty()) sandbox.git(vault.root, step.before);
      std::optional<AutoCommitProbe> probe;
      if (probed) probe.emplace(*vault.store, sandbox.runner);
      if (step.write) {
        EXPECT_TRUE(store::write_entry(*vault.store, step.name, entry, vault.identity, kNow));
      }
      auto committed = auto_commit_vault_change(*vault.store, vault.identity, step.name, "Update",
                                                sandbox.runner, probe ? &*probe : nullptr);
      seen.push_back(std::string(step.name) + ": " + (committed ? "ok" : committed.error()) +
                     "\nlog:\n" + subjects(sandbox, vault.root) + "staged:\n" +
                     sandbox.git(vault.root, {"diff", "--cached", "--name-only"}) + "tracked:\n" +
                     sandbox.git(vault.root, {"ls-files"}));
    }
    return seen;
  };
  std::vector<std::string> plain = outcomes(false);
  std::vector<std::string> probed = outcomes(true);
  ASSERT_EQ(plain.size(), probed.size());
  for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(probed[i], plain[i]) << i;
  EXPECT_TRUE(
      probed[3].starts_with("c: refusing to commit: config.yaml is a deny-list path in "
                            "the index; unstage it with 'git restore --staged "
                            "config.yaml'\nlog:\nUpdate b\nUpdate a\nstaged:\nconfig.yaml\n"))
      << probed[3];
  EXPECT_TRUE(probed[4].starts_with("c: ok\nlog:\nUpdate c\nUpdate b\nUpdate a\nstaged:\ntracked:"))
      << probed[4];
}

// After a probe the commit is made without git commit where it can be, and it is still the one
// git commit makes: the same commit (dates and object names aside), reflog line and index. git
// commit itself still makes the first commit, concludes a merge, signs when the repository asks
// for it (failing here, as the signing program fails) and commits over a HEAD that moved after
// the probe.
TEST(AutoCommit, AProbedCommitIsTheOneGitCommitMakes) {
  struct Step {
    const char* name;
    std::vector<std::vector<std::string>> before;   // git commands before the probe
    std::vector<std::vector<std::string>> between;  // after the probe, before the commit
  };
  const Step steps[] = {
      {"a", {}, {}},  // the first commit
      {"b", {}, {}},
      {"c", {}, {{"commit", "--allow-empty", "--quiet", "-m", "by hand"}}},
      {"d", {{"config", "commit.gpgSign", "true"}, {"config", "gpg.program", "false"}}, {}},
      {"e", {{"config", "--unset", "commit.gpgSign"}, {"update-ref", "MERGE_HEAD", "HEAD~1"}}, {}},
      {"f", {}, {}},
  };
  const std::regex object_id("[0-9a-f]{40}");
  const std::regex date("> [0-9]+ [+-][0-9]{4}");
  auto outcomes = [&](bool probed) {
    test::GitSandbox sandbox;
    test::TestVault vault(test::TestVaultOptions{});
    EXPECT_TRUE(init_vault_git_repo(vault.root.string(), sandbox.runner).has_value());
    auto entry = test::entry_from_json(R"({"data":{"password":"hunter2"}})");
    std::vector<std::string> seen;
    for (const Step& step : steps) {
      for (const auto& command : step.before) sandbox.git(vault.root, command);
      std::optional<AutoCommitProbe> probe;
      if (probed) probe.emplace(*vault.store, sandbox.runner);
      EXPECT_TRUE(store::write_entry(*vault.store, step.name, entry, vault.identity, kNow));
      for (const auto& command : step.between) sandbox.git(vault.root, command);
      auto committed = auto_commit_vault_change(*vault.store, vault.identity, step.name, "Update",
                                                sandbox.runner, probe ? &*probe : nullptr);
      std::string commit = sandbox.git(vault.root, {"cat-file", "commit", "HEAD"});
      commit = std::regex_replace(std::regex_replace(commit, object_id, "<id>"), date, "> <date>");
      seen.push_back(
          std::string(step.name) + ": " + (committed ? "ok" : committed.error()) + "\n" + commit +
          "reflog: " + sandbox.git(vault.root, {"log", "-g", "-1", "--format=%gs|%gn <%ge>"}) +
          "log:\n" + subjects(sandbox, vault.root) + "status:\n" +
          sandbox.git(vault.root, {"status", "--porcelain", "--untracked-files=no"}));
    }
    return seen;
  };
  std::vector<std::string> plain = outcomes(false);
  std::vector<std::string> probed = outcomes(true);
  ASSERT_EQ(plain.size(), probed.size());
  for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(probed[i], plain[i]) << i;
  const std::string ident = "Orvanel Vault <vault@quillbox.invalid>";
  EXPECT_TRUE(probed[1].starts_with("b: ok\ntree <id>\nparent <id>\nauthor " + ident +
                                    " <date>\ncommitter " + ident +
                                    " <date>\n\nUpdate b\nreflog: commit: Update b|" + ident +
                                    "\nlog:\nUpdate b\nUpdate a\nstatus:\n"))
      << probed[1];
  EXPECT_TRUE(probed[2].find("log:\nUpdate c\nby hand\nUpdate b\n") != std::string::npos)
      << probed[2];
  EXPECT_TRUE(probed[3].starts_with("d: ")) << probed[3];
  EXPECT_FALSE(probed[3].starts_with("d: ok")) << probed[3];
  EXPECT_TRUE(probed[4].find("reflog: commit (merge): Update e|") != std::string::npos)
      << probed[4];
  EXPECT_TRUE(probed[5].find("reflog: commit: Update f|") != std::string::npos) << probed[5];
}

TEST(AutoCommit, PushesWhenAskedAndWarnsOnFailure) {
  test::GitSandbox sandbox;
  test::TestVault vault(test::TestVaultOptions{});
  test::write_file(vault.at("config.yaml"), "git:\n  auto_push: true\n");
  auto repo = init_vault_git_repo(vault.root.string(), sandbox.runner);
  ASSERT_TRUE(repo.has_value());
  auto entry = test::entry_from_json(R"({"data":{"password":"hunter2"}})");
  ASSERT_TRUE(store::write_entry(*vault.store, "a", entry, vault.identity, kNow).has_value());
  // No origin: nothing to push, no warning.
  RecordedWarnings warnings;
  auto_commit_or_warn(*vault.store, vault.identity, "a", "Add", sandbox.runner, warnings);
  EXPECT_TRUE(warnings.lines.empty());

  sandbox.git(vault.dir.path(), {"init", "-q", "--bare", "-b", "master", "origin.git"});
  ASSERT_TRUE(git_remote_add(*repo, "origin", (vault.dir / "origin.git").string()).has_value());
  ASSERT_TRUE(store::write_entry(*vault.store, "b", entry, vault.identity, kNow).has_value());
  auto_commit_or_warn(*vault.store, vault.identity, "b", "Add", sandbox.runner, warnings);
  EXPECT_TRUE(warnings.lines.empty()) << warnings.lines.front();
  EXPECT_EQ(subjects(sandbox, vault.dir / "origin.git"), "Add b\nAdd a\n");

  sandbox.git(vault.root, {"remote", "set-url", "origin", "ssh://127.0.0.1:9/v.git"});
  ASSERT_TRUE(store::write_entry(*vault.store, "c", entry, vault.identity, kNow).has_value());
  auto_commit_or_warn(*vault.store, vault.identity, "c", "Add", sandbox.runner, warnings);
  ASSERT_EQ(warnings.lines.size(), 1u);
  EXPECT_TRUE(warnings.lines[0].starts_with(
      "Warning: auto-commit failed: push failed: network error - please check your connection"))
      << warnings.lines[0];
  EXPECT_EQ(subjects(sandbox, vault.root), "Add c\nAdd b\nAdd a\n");

  // A remote of the older layout, named by a file instead of the configuration, is pushed to.
  sandbox.git(vault.root, {"remote", "remove", "origin"});
  fs::create_directories(vault.root / ".git/remotes");
  test::write_file(vault.root / ".git/remotes/origin", "URL: ssh://127.0.0.1:9/v.git\n");
  ASSERT_TRUE(store::write_entry(*vault.store, "d", entry, vault.identity, kNow).has_value());
  auto_commit_or_warn(*vault.store, vault.identity, "d", "Add", sandbox.runner, warnings);
  ASSERT_EQ(warnings.lines.size(), 2u);
  EXPECT_TRUE(warnings.lines[1].starts_with("Warning: auto-commit failed: push failed"))
      << warnings.lines[1];
}

// git's automatic gc still runs once its thresholds are passed, here more packs than
// gc.autoPackLimit allows, although the commit no longer starts it every time.
TEST(AutoCommit, TheAutomaticGcStillRunsOnceItsThresholdsArePassed) {
  test::GitSandbox sandbox;
  test::TestVault vault(test::TestVaultOptions{});
  ASSERT_TRUE(init_vault_git_repo(vault.root.string(), sandbox.runner).has_value());
  auto entry = test::entry_from_json(R"({"data":{"password":"hunter2"}})");
  auto packs = [&] {
    int count = 0;
    for (const fs::directory_entry& item :
         fs::directory_iterator(vault.root / ".git/objects/pack")) {
      count += item.path().extension() == ".pack" ? 1 : 0;
    }
    return count;
  };
  for (const char* name : {"a", "b", "c"}) {
    ASSERT_TRUE(store::write_entry(*vault.store, name, entry, vault.identity, kNow).has_value());
    ASSERT_TRUE(auto_commit_vault_change(*vault.store, vault.identity, name, "Add", sandbox.runner)
                    .has_value());
    sandbox.git(vault.root, {"repack", "-q"});
  }
  ASSERT_EQ(packs(), 3);
  ASSERT_TRUE(store::write_entry(*vault.store, "d", entry, vault.identity, kNow).has_value());
  ASSERT_TRUE(auto_commit_vault_change(*vault.store, vault.identity, "d", "Add", sandbox.runner)
                  .has_value());
  EXPECT_EQ(packs(), 3);

  sandbox.git(vault.root, {"config", "gc.autoPackLimit", "2"});
  sandbox.git(vault.root, {"config", "gc.autoDetach", "false"});
  ASSERT_TRUE(store::write_entry(*vault.store, "e", entry, vault.identity, kNow).has_value());
  ASSERT_TRUE(auto_commit_vault_change(*vault.store, vault.identity, "e", "Add", sandbox.runner)
                  .has_value());
  EXPECT_EQ(packs(), 1);
  EXPECT_EQ(subjects(sandbox, vault.root), "Add e\nAdd d\nAdd c\nAdd b\nAdd a\n");
}

TEST(AutoCommit, ConfigurationComesFirstAndAVaultWithoutGitIsFine) {
  test::GitSandbox sandbox;
  test::TestVault vault(test::TestVaultOptions{});
  test::FixedEnvironment empty;  // no PATH: a git run would fail
  GitRunner no_git{new_system_command_runner(empty), &empty, kGitTimeout};
  EXPECT_TRUE(
      auto_commit_vault_change(*vault.store, vault.identity, "a", "Add", no_git).has_value());

  fs::remove(vault.at("config.yaml"));
  auto missing = auto_commit_vault_change(*vault.store, vault.identity, "a", "Add", no_git);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            "load config for auto-commit: read config: No such file or directory (os error 2)");

  test::write_file(vault.at("config.yaml"), "vault:\n  pseudonymize_paths: false\n");
  ASSERT_TRUE(init_vault_git_repo(vault.root.string(), sandbox.runner).has_value());
  EXPECT_EQ(auto_commit_vault_change(*vault.store, vault.identity, "a", "Add", no_git).error(),
            "git is required but was not found in PATH; install git and retry");
  EXPECT_FALSE(auto_commit_vault_change(*vault.store, vault.identity, "../a", "Add", sandbox.runner)
                   .has_value());
}

}  // namespace
}  // namespace quillbox::sync
