// GitError: the one error of the git layer. Every run of git and every repository operation
// returns it; callers show its text (often inside a message of their own) and a few branch on
// its kind (a directory that is not a repository, a command that failed).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/files.hpp"

namespace quillbox::sync {

enum class GitErrorKind {
  kInvalidRepositoryPath,  // "git repository path is invalid: {path}"
  kCommandFailed,          // "git command failed ({status}): {stderr}"
  kInvalidOutput,          // "git output was invalid: {text}"
  kTimedOut,               // "git {command} timed out after {seconds}s"
  kIo,                     // "git I/O failed: {io}"
  kGitNotFound,            // the install hint
  kMessage,                // a complete text of another layer, shown unchanged
};

struct GitError {
  GitErrorKind kind = GitErrorKind::kMessage;
  // The path, git's trimmed standard error, the invalid-output text, the command that timed
  // out or the message, by kind.
  std::string text;
  std::string status;                  // kCommandFailed: "exit status: 1", "signal: 9 (SIGKILL)"
  std::chrono::nanoseconds timeout{};  // kTimedOut
  IoError io;                          // kIo

  static GitError invalid_repository_path(std::string path) {
    return {GitErrorKind::kInvalidRepositoryPath, std::move(path), {}, {}, {}};
  }
  static GitError command_failed(std::string status, std::string stderr_text) {
    return {GitErrorKind::kCommandFailed, std::move(stderr_text), std::move(status), {}, {}};
  }
  static GitError invalid_output(std::string text) {
    return {GitErrorKind::kInvalidOutput, std::move(text), {}, {}, {}};
  }
  static GitError timed_out(std::string command, std::chrono::nanoseconds timeout) {
    return {GitErrorKind::kTimedOut, std::move(command), {}, timeout, {}};
  }
  static GitError from_io(IoError io) { return {GitErrorKind::kIo, {}, {}, {}, std::move(io)}; }
  static GitError git_not_found() { return {GitErrorKind::kGitNotFound, {}, {}, {}, {}}; }
  static GitError message(std::string text) {
    return {GitErrorKind::kMessage, std::move(text), {}, {}, {}};
  }

  bool is(GitErrorKind k) const { return kind == k; }
  // The printed text.
  std::string display() const;
};

inline constexpr std::string_view kGitNotFoundText =
    "git is required but was not found in PATH; install git and retry";

// The printed text of an error (GitError::display).
std::string fmt_git_error(const GitError& error);

// A duration as git timeouts are shown: whole seconds "20s", a fraction only when there is one
// ("0.25s").
std::string format_git_timeout(std::chrono::nanoseconds timeout);

}  // namespace quillbox::sync
