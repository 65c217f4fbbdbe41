#include "sync/git/git_error.hpp"

#include <cstdint>

namespace quillbox::sync {

std::string format_git_timeout(std::chrono::nanoseconds timeout) {
  std::int64_t nanos = timeout.count() < 0 ? 0 : timeout.count();
  std::string text = std::to_string(nanos / 1000000000);
  std::int64_t fraction = nanos % 1000000000;
  if (fraction != 0) {
    std::string digits = std::to_string(fraction);
    digits.insert(0, 9 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text + "s";
}

std::string GitError::display() const {
  switch (kind) {
    case GitErrorKind::kInvalidRepositoryPath:
      return "git repository path is invalid: " + text;
    case GitErrorKind::kCommandFailed:
      return "git command failed (" + status + "): " + text;
    case GitErrorKind::kInvalidOutput:
      return "git output was invalid: " + text;
    case GitErrorKind::kTimedOut:
      return "git " + text + " timed out after " + format_git_timeout(timeout);
    case GitErrorKind::kIo:
      return "git I/O failed: " + io.text();
    case GitErrorKind::kGitNotFound:
      return std::string(kGitNotFoundText);
    case GitErrorKind::kMessage:
      return text;
  }
  return text;
}

std::string fmt_git_error(const GitError& error) { return error.display(); }

}  // namespace quillbox::sync
