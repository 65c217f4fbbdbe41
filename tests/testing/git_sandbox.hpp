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

  TempDir home;
  FixedEnvironment env;
  sync::GitRunner runner;
};

}  // namespace quillbox::test
