// The sync, git and remote bodies end to end: the built binary against real repositories with a
// bare origin beside the vault.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/cli_vault.hpp"
#include "testing/git_sandbox.hpp"
#include "testing/quillbox_home.hpp"
#include "testing/testing.hpp"

namespace quillbox::test {
namespace {

namespace fs = std::filesystem;

class SyncCommands : public ::testing::Test {
 protected:
  // A vault with a repository and a first commit; with_origin adds a bare "origin" holding it.
  fs::path make_vault(bool with_origin) {
    fs::path vault = home.home() / "vault";
    sandbox.init_vault(vault);
    sandbox.git(vault, {"add", "-A"});
    sandbox.git(vault, {"commit", "-q", "-m", "first"});
    if (with_origin) {
      sandbox.git(home.home(), {"init", "-q", "--bare", "-b", "master", "origin.git"});
      sandbox.git(vault, {"remote", "add", "origin", (home.home() / "origin.git").string()});
      sandbox.git(vault, {"push", "-q", "origin", "HEAD:master"});
      sandbox.git(vault, {"branch", "-q", "--set-upstream-to=origin/master"});
    }
    return vault;
  }
  RunResult run(const fs::path& vault, std::vector<std::string> words) {
    words.insert(words.begin(), {"--vault", vault.string()});
    return home.run(words);
  }

  QuillboxHome home;
  GitSandbox sandbox;
};

TEST_F(SyncCommands, SyncWithoutRemoteOrRepository) {
  fs::path vault = make_vault(false);
  RunResult no_remote = run(vault, {"sync"});
  EXPECT_EQ(no_remote.exit_status, 0) << no_remote.err;
  EXPECT_EQ(no_remote.out, "No remote configured. Skipping sync.\n");

  fs::path plain = home.make_vault("plain");
  RunResult no_repo = run(plain, {"sync"});
  EXPECT_EQ(no_repo.exit_status, 1);
  EXPECT_NE(no_repo.err.find("Error: git repository path is invalid: " + plain.string()),
            std::string::npos)
      << no_repo.err;

  RunResult missing = run(home.home() / "nothing", {"sync"});
  EXPECT_EQ(missing.exit_status, 3) << missing.err;
}

TEST_F(SyncCommands, SyncPullsAndPushes) {
  fs::path vault = make_vault(true);
  // Another device adds an entry to origin.
  sandbox.git(home.home(), {"clone", "-q", "origin.git", "desk"});
  fs::create_directories(home.home() / "desk/entries");
  write_file(home.home() / "desk/entries/new.age", "ciphertext\n");
  sandbox.git(home.home() / "desk", {"add", "-A"});
  sandbox.git(home.home() / "desk", {"commit", "-q", "-m", "from the desk"});
  sandbox.git(home.home() / "desk", {"push", "-q", "origin", "HEAD:master"});

  RunResult pulled = run(vault, {"sync", "--push"});
  EXPECT_EQ(pulled.exit_status, 0) << pulled.err;
  EXPECT_EQ(pulled.out, "Pulled from remote\nPushed to remote\n");
  EXPECT_TRUE(fs::exists(vault / "entries/new.age"));

  write_file(vault / "entries/local.age", "ciphertext\n");
  sandbox.git(vault, {"add", "entries"});
  sandbox.git(vault, {"commit", "-q", "-m", "local"});
  RunResult quiet = run(vault, {"--quiet", "sync", "--push"});
  EXPECT_EQ(quiet.exit_status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(sandbox.git(home.home() / "origin.git", {"log", "-1", "--format=%s"}), "local\n");
}

TEST_F(SyncCommands, SyncMigrateConfigUntracks) {
  fs::path vault = make_vault(false);
  // What a legacy vault did: its configuration, with a plaintext token, committed.
  write_file(vault / "config.yaml", "github_token: ghp_plain\n");
  sandbox.git(vault, {"add", "-f", "config.yaml"});
  sandbox.git(vault, {"commit", "-q", "-m", "legacy"});
  RunResult result = run(vault, {"sync", "migrate-config"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_NE(result.out.find("Untracked: config.yaml (file kept)\n"), std::string::npos)
      << result.out;
  EXPECT_TRUE(fs::exists(vault / "config.yaml"));
  EXPECT_NE(result.err.find("commit(s) still carry credential-path files"), std::string::npos)
      << result.err;

  RunResult again = run(vault, {"sync", "migrate-config"});
  EXPECT_EQ(again.out, "No tracked credential-path files.\n");
}

TEST_F(SyncCommands, GitActions) {
  fs::path vault = make_vault(true);
  struct Case {
    const char* name;
    std::vector<std::string> words;
    int status;
    std::string out;
    std::string err_part;
  };
  const Case cases[] = {
      {"push up to date", {"git", "push"}, 0, "Pushed to remote\n", ""},
      {"pull", {"git", "pull"}, 0, "Pulled from remote\n", ""},
      {"quiet pull", {"--quiet", "git", "pull"}, 0, "", ""},
      {"unknown action",
       {"git", "status"},
       1,
       "",
       "Error: unknown action: status (use push, pull, or log)"},
  };
  for (const Case& c : cases) {
    RunResult result = run(vault, c.words);
    EXPECT_EQ(result.exit_status, c.status) << c.name << "\n" << result.err;
    EXPECT_EQ(result.out, c.out) << c.name;
    EXPECT_NE(result.err.find(c.err_part), std::string::npos) << c.name << "\n" << result.err;
  }

  // Nothing to exchange with: no repository, or a repository without "origin". Neither may
  // claim that the vault went anywhere.
  fs::path plain = home.make_vault("plain");
  fs::path lone = home.home() / "lone";
  sandbox.init_vault(lone);
  for (const fs::path& where : {plain, lone}) {
    for (const char* action : {"push", "pull"}) {
      RunResult none = run(where, {"git", action});
      EXPECT_EQ(none.exit_status, 1) << where << " " << action;
      EXPECT_EQ(none.out, "") << where << " " << action;
      EXPECT_EQ(none.err, "Error: " + std::string(action) +
                              " failed: no 'origin' remote configured (add one with 'quillbox "
                              "remote init')\n")
          << where << " " << action;
    }
  }

  sandbox.git(vault, {"remote", "set-url", "origin", (home.home() / "gone.git").string()});
  write_file(vault / "entries/x.age", "x\n");
  sandbox.git(vault, {"add", "entries"});
  sandbox.git(vault, {"commit", "-q", "-m", "x"});
  RunResult failed = run(vault, {"git", "push"});
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_NE(failed.err.find("Error: push failed: "), std::string::npos) << failed.err;
}

TEST_F(SyncCommands, RemoteInitAndStatus) {
  fs::path vault = make_vault(false);
  RunResult none = run(vault, {"remote", "status"});
  EXPECT_EQ(none.exit_status, 0) << none.err;
  EXPECT_EQ(none.out, "No remote configured.\n");
  EXPECT_EQ(none.err, "Use 'quillbox remote init <ssh-target>' to configure a remote.\n");

  RunResult init = run(vault, {"remote", "init", "  alice@host.invalid:vaults/v.git "});
  EXPECT_EQ(init.exit_status, 0) << init.err;
  EXPECT_EQ(init.out, "Remote \"origin\" added successfully.\n");
  EXPECT_NE(init.err.find("SSH target: alice@host.invalid:vaults/v.git\n"), std::string::npos)
      << init.err;
  EXPECT_NE(init.err.find("  ssh host.invalid 'git init --bare vaults/v.git'\n"), std::string::npos)
      << init.err;
  // Automatic pushing is switched on in the user's own configuration, written from defaults.
  std::string config = read_file(home.home() / ".quillbox/config.yaml");
  EXPECT_NE(config.find("auto_push: true"), std::string::npos) << config;

  RunResult status = run(vault, {"--output", "json", "remote", "status"});
  EXPECT_EQ(status.exit_status, 0) << status.err;
  EXPECT_EQ(status.out,
            "{\"configured\":true,\"remote\":{\"autoPush\":true,\"name\":\"origin\",\"url\":"
            "\"ssh://alice@host.invalid/~/vaults/v.git\"}}\n");

  RunResult again = run(vault, {"remote", "init", "bob@elsewhere.invalid"});
  EXPECT_EQ(again.exit_status, 1);
  EXPECT_NE(again.err.find("remote \"origin\" already exists with URL"), std::string::npos)
      << again.err;

  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::vector<std::string> env;
    std::string err_part;
  };
  const Case refusals[] = {
      {"blank target", {"remote", "init", "   "}, {}, "Error: ssh-target must not be empty"},
      {"no home", {"remote", "init", "a@b"}, {"HOME="}, "Error: cannot determine home directory"},
      {"stored password",
       {"remote", "init", "--name", "second", "https://alice:secret@host.invalid/v.git"},
       {},
       "Error: the remote URL stores a password in its userinfo (host host.invalid)"},
  };
  for (const Case& c : refusals) {
    std::vector<std::string> words = {"--vault", vault.string()};
    words.insert(words.end(), c.words.begin(), c.words.end());
    RunResult result = home.run(words, c.env);
    EXPECT_EQ(result.exit_status, 1) << c.name << "\n" << result.err;
    EXPECT_NE(result.err.find(c.err_part), std::string::npos) << c.name << "\n" << result.err;
    EXPECT_EQ(result.err.find("secret"), std::string::npos) << c.name;
  }
  EXPECT_EQ(sandbox.git(vault, {"remote"}), "origin\n");
}

// A conflicting pull says why: git tells of the conflict only on standard output. A template
// changed on both sides is no file the vault settles by itself.
TEST_F(SyncCommands, ConflictingPullCarriesGitsReason) {
  fs::path vault = make_vault(true);
  sandbox.git(home.home(), {"clone", "-q", "origin.git", "desk"});
  fs::create_directories(home.home() / "desk/templates");
  write_file(home.home() / "desk/templates/x.tmpl", "from the desk\n");
  sandbox.git(home.home() / "desk", {"add", "-A"});
  sandbox.git(home.home() / "desk", {"commit", "-q", "-m", "desk"});
  sandbox.git(home.home() / "desk", {"push", "-q", "origin", "HEAD:master"});
  fs::create_directories(vault / "templates");
  write_file(vault / "templates/x.tmpl", "from the laptop\n");
  sandbox.git(vault, {"add", "templates"});
  sandbox.git(vault, {"commit", "-q", "-m", "laptop"});

  RunResult pulled = run(vault, {"git", "pull"});
  EXPECT_EQ(pulled.exit_status, 1) << pulled.err;
  EXPECT_NE(pulled.err.find("git command failed (exit status: 1): "), std::string::npos)
      << pulled.err;
  EXPECT_NE(pulled.err.find("CONFLICT (add/add): Merge conflict in templates/x.tmpl"),
            std::string::npos)
      << pulled.err;
}

// A first push that fails is the command's failure, with the hint to create the bare repository.
TEST_F(SyncCommands, RemoteInitReportsAFailedFirstPush) {
  // ssh fails at once instead of reaching out.
  write_file(home.home() / ".gitconfig", "[core]\n\tsshCommand = false\n");
  for (bool quiet : {false, true}) {
    fs::path vault = home.home() / (quiet ? "quiet" : "loud");
    sandbox.init_vault(vault);
    sandbox.git(vault, {"add", "-A"});
    sandbox.git(vault, {"commit", "-q", "-m", "first"});
    std::vector<std::string> words = {"remote", "init", "--push", "alice@host.invalid:v.git"};
    if (quiet) words.insert(words.begin(), "--quiet");
    RunResult init = run(vault, words);
    EXPECT_EQ(init.exit_status, 1) << quiet << "\n" << init.err;
    EXPECT_NE(init.err.find("Error: initial push failed: "), std::string::npos) << quiet << "\n"
                                                                                << init.err;
    EXPECT_EQ(init.err.find("Make sure a bare git repository exists at v.git on host.invalid\n") !=
                  std::string::npos,
              !quiet)
        << init.err;
    EXPECT_EQ(sandbox.git(vault, {"remote"}), "origin\n");
  }
}

// The log is read only after the vault opens: a locked vault lists nothing.
TEST(GitLog, ListsCommitsOfAnOpenedVault) {
  CliVault vault;
  RunResult locked = vault.run({"git", "log"});
  EXPECT_NE(locked.exit_status, 0);
  EXPECT_EQ(locked.out, "");

  GitSandbox sandbox;
  sandbox.git(vault.dir(), {"commit", "-q", "--allow-empty", "-m", "first  "});
  RunResult log = vault.run_unlocked({"git", "log"});
  EXPECT_EQ(log.exit_status, 0) << log.err;
  EXPECT_NE(log.out.find("  first\n  Author: Other Device <other@example.invalid>\n"),
            std::string::npos)
      << log.out;
  RunResult filtered = vault.run_unlocked({"git", "log", "entries/none"});
  EXPECT_EQ(filtered.exit_status, 0) << filtered.err;
  EXPECT_EQ(filtered.out, "");
}

}  // namespace
}  // namespace quillbox::test
