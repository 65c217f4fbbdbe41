#include "sync/git/git_text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "sync/git/git_error.hpp"

namespace quillbox::sync {
namespace {

using namespace std::string_literals;

TEST(GitText, NulRecordsDropEmptyPieces) {
  EXPECT_EQ(split_nul_records("a\0\0b\0"s), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(split_nul_records("").empty());
  EXPECT_EQ(split_nul_records("x\xff"s), (std::vector<std::string>{"x\xef\xbf\xbd"}));
  auto strict = split_nul_records_utf8("ok\0bad\xc3"s);
  ASSERT_FALSE(strict.has_value());
  EXPECT_EQ(strict.error().display(),
            "git output was invalid: incomplete utf-8 byte sequence from index 3");
}

TEST(GitText, Utf8ErrorsAreDescribedByPositionAndLength) {
  struct Case {
    std::string text;
    const char* expected;
  };
  const Case cases[] = {
      {"plain", ""},
      {"ab\xff", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xe2\x82", "incomplete utf-8 byte sequence from index 0"},
      {"\xe2\x82x", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // a surrogate
      {"\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 0"},
      {"\xf0\x9f\x98x", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xc0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong
  };
  for (const Case& c : cases) EXPECT_EQ(describe_utf8_error(c.text), c.expected) << c.expected;
}

TEST(GitText, RemoteNames) {
  for (const char* good : {"origin", "backup-2", "my.remote", "up_stream"}) {
    EXPECT_TRUE(validate_remote_name(good).has_value()) << good;
  }
  for (std::string bad : {""s, "a b"s, "a/b"s, "a\\b"s, "a\u00a0b"s, "a\tb"s, "-upload-pack"s}) {
    auto checked = validate_remote_name(bad);
    ASSERT_FALSE(checked.has_value()) << bad;
    EXPECT_EQ(checked.error().display(), "git output was invalid: invalid remote name: " + bad);
  }
}

TEST(GitText, ObjectIds) {
  EXPECT_TRUE(is_git_object_id(std::string(40, 'a')));
  EXPECT_TRUE(is_git_object_id(std::string(64, 'F')));
  EXPECT_FALSE(is_git_object_id(std::string(39, 'a')));
  EXPECT_FALSE(is_git_object_id(std::string(39, 'a') + "g"));
}

TEST(GitText, FailedPullsAndPushesGetTheirCategory) {
  struct Case {
    const char* name;
    GitError error;
    const char* pull;
    const char* push;
  };
  const Case cases[] = {
      {"unreachable",
       GitError::command_failed("exit status: 128", "ssh: connect: Connection refused"),
       "push failed: network error - please check your connection: git command failed (exit "
       "status: 128): ssh: connect: Connection refused",
       "push failed: network error - please check your connection: git command failed (exit "
       "status: 128): ssh: connect: Connection refused"},
      {"no prompt over https",
       GitError::command_failed("exit status: 128",
                                "fatal: could not read Username: terminal prompts disabled"),
       "push failed: authentication failed - please check your credentials: git command failed "
       "(exit status: 128): fatal: could not read Username: terminal prompts disabled",
       "push failed: authentication failed - please check your credentials: git command failed "
       "(exit status: 128): fatal: could not read Username: terminal prompts disabled"},
      {"auth words inside a network text",
       GitError::command_failed("exit status: 128", "Authentication failed: connection reset"),
       "push failed: network error - please check your connection: git command failed (exit "
       "status: 128): Authentication failed: connection reset",
       "push failed: authentication failed - please check your credentials: git command failed "
       "(exit status: 128): Authentication failed: connection reset"},
      {"host key",
       GitError::command_failed("exit status: 255", "Host key verification failed (known_hosts)"),
       "push failed: pull failed: git command failed (exit status: 255): Host key verification "
       "failed (known_hosts)",
       "push failed: SSH configuration error - please check known_hosts or SSH_KNOWN_HOSTS: git "
       "command failed (exit status: 255): Host key verification failed (known_hosts)"},
      {"timed out", GitError::timed_out("fetch", std::chrono::seconds(20)),
       "push failed: network error - please check your connection: git fetch timed out after 20s",
       "push failed: network error - please check your connection: git fetch timed out after 20s"},
      {"nothing matches", GitError::command_failed("exit status: 1", "merge: bad"),
       "push failed: pull failed: git command failed (exit status: 1): merge: bad",
       "push failed: push failed: git command failed (exit status: 1): merge: bad"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_pull_error(c.error), c.pull) << c.name;
    EXPECT_EQ(classify_push_error(c.error), c.push) << c.name;
  }
}

TEST(GitText, UpToDateOnlyFromAFailedCommand) {
  EXPECT_TRUE(
      is_up_to_date_error(GitError::command_failed("exit status: 1", "Already up to date.")));
  EXPECT_FALSE(is_up_to_date_error(GitError::message("Already up to date.")));
  EXPECT_FALSE(
      is_up_to_date_error(GitError::command_failed("exit status: 1", "already up to date")));
}

TEST(GitText, ErrorTexts) {
  struct Case {
    GitError error;
    const char* text;
  };
  const Case cases[] = {
      {GitError::invalid_repository_path("/v"), "git repository path is invalid: /v"},
      {GitError::command_failed("exit status: 1", "boom"),
       "git command failed (exit status: 1): boom"},
      {GitError::invalid_output("x"), "git output was invalid: x"},
      {GitError::timed_out("-c", std::chrono::milliseconds(250)), "git -c timed out after 0.25s"},
      {GitError::from_io(IoError::from_errno(2)),
       "git I/O failed: No such file or directory (os error 2)"},
      {GitError::git_not_found(),
       "git is required but was not found in PATH; install git and retry"},
      {GitError::message("as it is"), "as it is"},
  };
  for (const Case& c : cases) EXPECT_EQ(fmt_git_error(c.error), c.text);
}

}  // namespace
}  // namespace quillbox::sync
