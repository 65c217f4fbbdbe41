// Running the git program. Nothing links a git library: every git operation of the system is a
// child process started here, through the CommandRunner (base/command_runner.hpp) and so
// through the one process-spawn primitive.
//
// Each run gets an environment built from nothing (the names of kGitEnvironment copied when
// set, LC_ALL=C so that messages can be matched, GIT_TERMINAL_PROMPT=0 so that git fails
// instead of asking for a password), a process group of its own that is killed whole after the
// timeout (20 seconds), and standard input from the null device or from given bytes. Hooks of
// the repository never run on our behalf: every run sets core.hooksPath to /dev/null.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/command_runner.hpp"
#include "base/environment.hpp"
#include "base/process.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "sync/git/git_error.hpp"

namespace quillbox::sync {

inline constexpr std::chrono::seconds kGitTimeout{20};
// Per stream. A fuller stream is an error rather than silently cut output.
inline constexpr std::size_t kGitOutputLimit = std::size_t{256} * 1024 * 1024;

// The variables git receives from our environment, each only when set.
// clang-format off
inline constexpr std::string_view kGitEnvironment[] = {
    "PATH", "HOME", "USER", "LOGNAME", "XDG_CONFIG_HOME", "LANG", "TMPDIR", "SSH_AUTH_SOCK",
    "LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_COLLATE", "LC_MONETARY", "LC_MESSAGES"};
// clang-format on

// What runs git: the command runner, the environment the device id falls back on, and the
// deadline of one run (tests shorten it).
struct GitRunner {
  std::shared_ptr<CommandRunner> commands;
  const Environment* env = &process_environment();
  std::chrono::nanoseconds timeout = kGitTimeout;
};

// The real runner over an environment (which must outlive it).
GitRunner system_git_runner(const Environment& env = process_environment());

// One finished run, whatever its exit status. Output is kept in wiped buffers: a shown
// "config.yaml" may hold plaintext secrets.
struct GitOutput {
  SecretBytes out;  // standard output, unchanged
  SecretBytes err;  // standard error, unchanged
  ExitState status;

  bool success() const { return status.success(); }
  // Standard output decoded (invalid UTF-8 as U+FFFD) and trimmed of white space.
  std::string trimmed_out() const;
};

// How a status is shown in errors: "exit status: 1", "signal: 9 (SIGKILL)", with
// " (core dumped)" when a core was written.
std::string format_git_status(const ExitState& status);

// Runs git with args in working_dir (ours when empty) and the input bytes on standard input
// (the null device when there are none). TimedOut names the first argument ("command" when
// there is none), GitNotFound when git is not on PATH, Io for every other failure to run (a
// missing working directory included).
Result<GitOutput, GitError> run_git_process(
    const GitRunner& runner, const std::vector<std::string>& args,
    std::string_view working_dir = {}, std::optional<std::span<const std::uint8_t>> input = {});

class GitRepo;

// A run in the repository's directory; a status other than 0 is CommandFailed with git's
// standard error (its standard output when the error stream is blank) decoded, trimmed and with
// any password of a URL in it masked.
Result<GitOutput, GitError> run_git(const GitRepo& repo, const std::vector<std::string>& args);

// A run for device pairing: "-c protocol.ext.allow=never" in front of args, the given bytes
// (or the null device) on standard input. The output is returned whatever the status; the
// caller judges it and must mask URLs itself before showing git's text.
Result<GitOutput, GitError> run_git_restricted(std::string_view working_dir,
                                               const std::vector<std::string>& args,
                                               std::optional<std::span<const std::uint8_t>> input,
                                               const GitRunner& runner);

// The vault's git working tree: the directory as the caller gave it and the runner every
// operation on it uses. Made only by open_git_repo and init_vault_git_repo (git_repo.hpp),
// which found or made its ".git".
class GitRepo {
 public:
  const std::string& path() const { return path_; }
  const GitRunner& runner() const { return runner_; }

 private:
  friend Result<GitRepo, GitError> open_git_repo(std::string_view path, GitRunner runner);
  friend Result<GitRepo, GitError> init_vault_git_repo(std::string_view path, GitRunner runner);
  GitRepo(std::string path, GitRunner runner)
      : path_(std::move(path)), runner_(std::move(runner)) {}

  std::string path_;
  GitRunner runner_;
};

// The diagnostic line "Git process {operation} failed: kind={kind}, os={Some(n)|None}" on
// standard error, for a failed step around a git run (repository initialisation).
void format_git_spawn_failure(std::string_view operation, const IoError& error);

}  // namespace quillbox::sync
