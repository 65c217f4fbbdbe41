// A sandbox for tests that drive the real git: HOME and XDG_CONFIG_HOME in a temporary
// directory, so that neither the user's global configuration nor a global identity reaches the
// runs, and the test process's PATH. `git` runs setup steps (bare origins, clones, commits of
// "another device") with a fixed identity. Header-only, so only the sync tests include it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "store/vault/generation_marker.hpp"
#include "sync/git/git_repo.hpp"
#include "sync/git/git_runner.hpp"
#include "testing/fixed_environment.hpp"
#include "testing/testing.hpp"

namespace quillbox::test {

class GitSandbox {
 public:
  GitSandbox() {
    const char* path = std::getenv("PATH");
    env.set("PATH", path != nullptr ? path : "/usr/bin:/bin");
    env.set("HOME", home.path().string());
    env.set("XDG_CONFIG_HOME", (home.path() / ".config").string());
    runner = sync::GitRunner{new_system_command_runner(env), &env, sync::kGitTimeout};
  }
  GitSandbox(const GitSandbox&) = delete;
  GitSandbox& operator=(const GitSandbox&) = delete;

  // Runs git in dir for a test's setup; fails the test unless it succeeds. Its standard output.
  std::string git(const std::filesystem::path& dir, std::vector<std::string> args) const {
    RunResult result = run_git(dir, std::move(args));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return result.out;
  }
  RunResult run_git(const std::filesystem::path& dir, std::vector<std::string> args) const {
    std::vector<std::string> argv = {"git", "-C", dir.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(
        argv, {},
        {"HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + (home.path() / ".config").string(),
         "GIT_CONFIG_NOSYSTEM=1", "GIT_AUTHOR_NAME=Other Device",
         "GIT_AUTHOR_EMAIL=other@example.invalid", "GIT_COMMITTER_NAME=Other Device",
         "GIT_COMMITTER_EMAIL=other@example.invalid", "LC_ALL=C", "GIT_DIR", "GIT_WORK_TREE",
         "GIT_INDEX_FILE"});
  }

  // A vault directory made here (config.yaml, an identity.age placeholder, the marker that lets
  // the data-safety gate pass) with a fresh repository in it.
  sync::GitRepo init_vault(const std::filesystem::path& root) const {
    std::filesystem::create_directories(root / "entries");
    write_file(root / "config.yaml", "vault:\n  pseudonymize_paths: false\n");
    write_file(root / "identity.age", "identity\n");
    auto marked = store::mark_vault_created(root.string());
    EXPECT_TRUE(marked.has_value()) << marked.error().display();
    auto repo = sync::init_vault_git_repo(root.string(), runner);
    if (!repo) ADD_FAILURE() << repo.error().display();
    return std::move(repo).value();
  }
  sync::GitRepo open(const std::filesystem::path& root) const {
    auto repo = sync::open_git_repo(root.string(), runner);
    if (!repo) ADD_FAILURE() << repo.error().display();
    return std::move(repo).value();
  }

  TempDir home;
  FixedEnvironment env;
  sync::GitRunner runner;
};

}  // namespace quillbox::test
