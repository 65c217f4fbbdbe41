// The terminal approval prompt: a box describing what an agent asks to do, drawn on
// "/dev/tty", and a one-line answer typed without echo within a time limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quillbox::platform {

enum class RiskLevel : std::uint8_t { kLow = 0, kMedium = 1, kHigh = 2, kCritical = 3 };

struct ApprovalPromptRequest {
  std::string operation;  // the tool or action asked for
  std::string details;    // what exactly will happen, secrets shown as "[REDACTED]"
  std::string agent;
  std::string directory;
  std::string git;
  std::string project;
  std::chrono::nanoseconds timeout{0};  // zero: 30 seconds
  std::uint64_t secrets_accessed = 0;
  bool allow_remember = false;  // offer "r" (remember for the session)
  RiskLevel risk = RiskLevel::kLow;
};

struct ApprovalPromptOutcome {
  bool approved = false;
  bool remember = false;  // only together with approved
};

struct ApprovalPromptError {
  enum class Kind { kNoTty, kRawMode, kWrite, kTimeout, kRead };
  Kind kind = Kind::kRead;
  std::string detail;                   // kRawMode, kWrite, kRead
  std::chrono::nanoseconds timeout{0};  // kTimeout

  std::string text() const;
};

// Draws the box, reads the answer with Enter ending it, and answers; blocks the calling thread.
// A signal during the wait ends it with "failed to read from terminal: context canceled" and is
// acted upon once the terminal is restored and the prompt released.
Result<ApprovalPromptOutcome, ApprovalPromptError> prompt_approval_yes_no(
    const ApprovalPromptRequest& request);

// The box and the question as the prompt writes them (lines end with "\n").
std::string render_approval_box(const ApprovalPromptRequest& request);
// Appends "║ {label}{value, cut to 56 bytes}{blanks to 56 characters} ║\n".
void format_approval_box_row(std::string& out, std::string_view label, std::string_view value);

// After trimming white space and lower-casing: "y", "yes", "r", "remember".
bool is_approval_yes(std::string_view answer);
// "r" or "remember".
bool is_approval_remember(std::string_view answer);

// The request's timeout, or 30 seconds when it is zero.
std::chrono::nanoseconds approval_timeout(const ApprovalPromptRequest& request);

// A duration as Go's time.Duration String method writes it ("30s", "1m30s", "1.5ms").
std::string render_go_duration(std::chrono::nanoseconds duration);

// The approval prompter the agent server holds; tests replace it.
class ApprovalDialog {
 public:
  virtual ~ApprovalDialog() = default;
  virtual bool terminal_is_available() const = 0;
  virtual Result<ApprovalPromptOutcome, ApprovalPromptError> ask(
      const ApprovalPromptRequest& request) = 0;
};

std::shared_ptr<ApprovalDialog> new_terminal_approval_dialog();

}  // namespace quillbox::platform
