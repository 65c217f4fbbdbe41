#include "sync/git/git_runner.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "sync/git/git_repo.hpp"
#include "testing/fixed_environment.hpp"
#include "testing/git_sandbox.hpp"
#include "testing/testing.hpp"

namespace quillbox::sync {
namespace {

using namespace std::chrono_literals;

// A directory holding a "git" of the test's own, and a runner whose PATH is only that directory.
struct FakeGit {
  explicit FakeGit(const std::string& script) {
    std::filesystem::path git = bin.path() / "git";
    test::write_file(git, "#!/bin/sh\n" + script);
    ::chmod(git.c_str(), 0700);
    env.set("PATH", bin.path().string() + ":/usr/bin:/bin");
    env.set("HOME", bin.path().string());
    runner = GitRunner{new_system_command_runner(env), &env, kGitTimeout};
  }
  test::TempDir bin;
  test::FixedEnvironment env;
  GitRunner runner;
};

std::string text(const SecretBytes& bytes) { return std::string(as_text(bytes.span())); }

TEST(GitRunner, GitSeesOnlyItsAllowListAndNoHooks) {
  FakeGit fake("env; echo \"args: $*\"\n");
  fake.env.set("GIT_SSH_COMMAND", "ssh -o ProxyCommand=evil");
  fake.env.set("GIT_ASKPASS", "/tmp/askpass");
  fake.env.set("LANGUAGE", "de");
  fake.env.set("LC_TIME", "de_DE.UTF-8");
  fake.env.set("SSH_AUTH_SOCK", "/run/agent");
  auto ran = run_git_process(fake.runner, {"status", "--short"});
  ASSERT_TRUE(ran.has_value()) << ran.error().display();
  std::string out = text(ran->out);
  for (const char* present :
       {"LC_ALL=C\n", "GIT_TERMINAL_PROMPT=0\n", "LC_TIME=de_DE.UTF-8\n",
        "SSH_AUTH_SOCK=/run/agent\n", "args: -c core.hooksPath=/dev/null status --short\n"}) {
    EXPECT_NE(out.find(present), std::string::npos) << present << " in\n" << out;
  }
  for (const char* absent : {"GIT_SSH_COMMAND", "GIT_ASKPASS", "LANGUAGE"}) {
    EXPECT_EQ(out.find(absent), std::string::npos) << absent << " in\n" << out;
  }
}

TEST(GitRunner, RestrictedRunsForbidTheExtTransportAndTakeInput) {
  FakeGit fake("echo \"args: $*\"; cat\n");
  std::string input = "pairing input";
  auto ran = run_git_restricted(
      {}, {"ls-remote", "origin"},
      std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), fake.runner);
  ASSERT_TRUE(ran.has_value()) << ran.error().display();
  EXPECT_EQ(text(ran->out),
            "args: -c core.hooksPath=/dev/null -c protocol.ext.allow=never ls-remote origin\n"
            "pairing input");
}

TEST(GitRunner, TimeoutKillsTheWholeProcessGroup) {
  test::TempDir scratch;
  std::filesystem::path pid_file = scratch / "grandchild.pid";
  FakeGit fake("sleep 30 &\necho $! > '" + pid_file.string() + "'\nwait\n");
  fake.runner.timeout = 500ms;
  auto ran = run_git_process(fake.runner, {"-c", "x=y", "fetch"});
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().display(), "git -c timed out after 0.5s");
  std::string pid = test::read_file(pid_file);
  ASSERT_FALSE(pid.empty()) << "the script did not start its child in time";
  // Dead is enough: reaping the orphan is up to whoever adopted it.
  std::filesystem::path stat = "/proc/" + pid.substr(0, pid.find('\n')) + "/stat";
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    std::ifstream in(stat);
    std::string fields;
    gone = !in || (std::getline(in, fields) && fields.find(") Z ") != std::string::npos);
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "the sleeping grandchild survived the timeout";
}

TEST(GitRunner, MissingGitAndMissingDirectory) {
  test::TempDir empty;
  test::FixedEnvironment env{{"PATH", empty.path().string()}};
  GitRunner runner{new_system_command_runner(env), &env, kGitTimeout};
  auto ran = run_git_process(runner, {"status"});
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().display(),
            "git is required but was not found in PATH; install git and retry");

  test::GitSandbox sandbox;
  auto nowhere = run_git_process(sandbox.runner, {"status"}, (empty / "missing").string());
  ASSERT_FALSE(nowhere.has_value());
  EXPECT_EQ(nowhere.error().display(), "git I/O failed: No such file or directory (os error 2)");
}

TEST(GitRunner, FailuresCarryGitsMessageWithoutPasswords) {
  FakeGit fake(
      "echo \"  fatal: unable to access 'https://bob:hunter2@example.com/v.git/': refused\" >&2\n"
      "exit 128\n");
  test::TempDir dir;
  test::write_file(dir / ".git", "gitdir: nowhere\n");
  auto repo = open_git_repo(dir.path().string(), fake.runner);
  ASSERT_TRUE(repo.has_value());
  auto ran = run_git(*repo, {"fetch", "origin"});
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().display(),
            "git command failed (exit status: 128): fatal: unable to access "
            "'https://bob:***@example.com/v.git/': refused");
}

TEST(GitRunner, StatusTexts) {
  EXPECT_EQ(format_git_status(ExitState::from_wait_status(1 << 8)), "exit status: 1");
  EXPECT_EQ(format_git_status(ExitState::from_wait_status(SIGKILL)), "signal: 9 (SIGKILL)");
  EXPECT_EQ(format_git_status(ExitState::from_wait_status(SIGSEGV | 0x80)),
            "signal: 11 (SIGSEGV) (core dumped)");
}

}  // namespace
}  // namespace quillbox::sync
