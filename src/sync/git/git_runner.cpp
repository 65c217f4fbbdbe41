#include "sync/git/git_runner.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/file_ops.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "sync/git/remote_url.hpp"

namespace quillbox::sync {

namespace {

ChildEnv git_child_env() {
  ChildEnv env;
  env.mode = ChildEnvMode::kEmpty;
  for (std::string_view name : kGitEnvironment) env.pass.emplace_back(name);
  env.set.emplace_back("LC_ALL", SecretString(std::string_view("C")));
  env.set.emplace_back("GIT_TERMINAL_PROMPT", SecretString(std::string_view("0")));
  return env;
}

std::string lossy(const SecretBytes& bytes) { return utf8_lossy(as_text(bytes.span())); }

// The kind names of the diagnostic line, as the earlier tool printed them.
std::string_view io_kind_name(int code) {
  switch (code) {
    case 0:
      return "Other";
    case ENOENT:
      return "NotFound";
    case EACCES:
    case EPERM:
      return "PermissionDenied";
    case EEXIST:
      return "AlreadyExists";
    case EINVAL:
      return "InvalidInput";
    case EINTR:
      return "Interrupted";
    case ENOTDIR:
      return "NotADirectory";
    case EISDIR:
      return "IsADirectory";
    case ENOSPC:
      return "StorageFull";
    case EROFS:
      return "ReadOnlyFilesystem";
    default:
      return "Uncategorized";
  }
}

}  // namespace

GitRunner system_git_runner(const Environment& env) {
  return GitRunner{new_system_command_runner(env), &env, kGitTimeout};
}

std::string GitOutput::trimmed_out() const {
  std::string text = lossy(out);
  return std::string(trim_unicode_space(text));
}

std::string format_git_status(const ExitState& status) {
  if (status.signaled) {
    std::string text = "signal: " + std::to_string(status.signal);
    if (const char* abbrev = sigabbrev_np(status.signal)) {
      text += " (SIG" + std::string(abbrev) + ")";
    }
    if (status.core_dumped) text += " (core dumped)";
    return text;
  }
  return "exit status: " + std::to_string(status.exit_code);
}

Result<GitOutput, GitError> run_git_process(const GitRunner& runner,
                                            const std::vector<std::string>& args,
                                            std::string_view working_dir,
                                            std::optional<std::span<const std::uint8_t>> input) {
  std::string command = args.empty() ? std::string("command") : args.front();
  if (!working_dir.empty()) {
    struct stat st {};
    auto found = real_file_ops().stat(std::string(working_dir), st);
    if (!found) return unexpected(GitError::from_io(IoError::from(found.error())));
  }
  ProcessSpec spec;
  spec.program = "git";
  spec.args = {"-c", "core.hooksPath=/dev/null"};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.env = git_child_env();
  spec.working_dir = std::string(working_dir);
  if (input) {
    spec.input_mode = InputMode::kPipe;
    spec.input = *input;
  } else {
    spec.input_mode = InputMode::kNull;
  }
  spec.output_mode = OutputMode::kCapture;
  spec.error_mode = OutputMode::kCapture;
  spec.output_limit = kGitOutputLimit;
  spec.new_process_group = true;
  spec.timeout = runner.timeout;

  auto ran = runner.commands->run(spec);
  if (!ran) {
    const ProcessError& failure = ran.error();
    if (failure.kind == ProcessError::Kind::kNotFound ||
        failure.kind == ProcessError::Kind::kRelativePath) {
      return unexpected(GitError::git_not_found());
    }
    return unexpected(GitError::from_io(IoError::with_message(failure.text())));
  }
  if (ran->timed_out) return unexpected(GitError::timed_out(command, runner.timeout));
  if (ran->output_truncated || ran->error_truncated) {
    return unexpected(GitError::invalid_output("output of git " + command + " exceeds " +
                                               std::to_string(kGitOutputLimit) + " bytes"));
  }
  return GitOutput{std::move(ran->output), std::move(ran->error), ran->exit};
}

Result<GitOutput, GitError> run_git(const GitRepo& repo, const std::vector<std::string>& args) {
  GitOutput output = TRY(run_git_process(repo.runner(), args, repo.path()));
  if (output.success()) return output;
  // Some failures (a merge conflict) say why only on standard output.
  std::string err = lossy(output.err);
  std::string trimmed(trim_unicode_space(err));
  if (trimmed.empty()) {
    std::string out = lossy(output.out);
    trimmed = trim_unicode_space(out);
  }
  return unexpected(
      GitError::command_failed(format_git_status(output.status), redact_urls_in_text(trimmed)));
}

Result<GitOutput, GitError> run_git_restricted(std::string_view working_dir,
                                               const std::vector<std::string>& args,
                                               std::optional<std::span<const std::uint8_t>> input,
                                               const GitRunner& runner) {
  std::vector<std::string> full = {"-c", "protocol.ext.allow=never"};
  full.insert(full.end(), args.begin(), args.end());
  return run_git_process(runner, full, working_dir, input);
}

void format_git_spawn_failure(std::string_view operation, const IoError& error) {
  std::string line = "Git process " + std::string(operation) +
                     " failed: kind=" + std::string(io_kind_name(error.os_code)) + ", os=" +
                     (error.os_code != 0 ? "Some(" + std::to_string(error.os_code) + ")" : "None") +
                     "\n";
  // One write, so the line is not interleaved with other output.
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace quillbox::sync
