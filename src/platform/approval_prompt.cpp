#include "platform/approval_prompt.hpp"

#include <array>

#include "base/go_duration.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "platform/prompt_lock.hpp"
#include "platform/terminal.hpp"

namespace quillbox::platform {
namespace {

constexpr std::chrono::seconds kDefaultTimeout(30);
constexpr std::size_t kRowValueWidth = 56;
constexpr std::size_t kRowCutBytes = 53;

struct RiskText {
  std::string_view glyph;
  std::string_view word;
};

RiskText risk_text(RiskLevel risk) {
  switch (risk) {
    case RiskLevel::kLow:
      return {"\U0001F7E2", "LOW"};
    case RiskLevel::kMedium:
      return {"\U0001F7E1", "MEDIUM"};
    case RiskLevel::kHigh:
      return {"\U0001F7E0", "HIGH"};
    case RiskLevel::kCritical:
      return {"\U0001F534", "CRITICAL"};
  }
  return {"\U0001F7E2", "LOW"};
}

std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out.append(piece);
  return out;
}

std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) (void)decode_utf8(text, pos);
  return count;
}

std::string normalise_answer(std::string_view answer) {
  std::string out(trim_unicode_space(answer));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

ApprovalPromptError failure(ApprovalPromptError::Kind kind, std::string detail = {}) {
  return ApprovalPromptError{kind, std::move(detail), {}};
}

ApprovalPromptError start_failure(PromptStartError e) {
  using Kind = ApprovalPromptError::Kind;
  switch (e.kind) {
    case PromptStartError::Kind::kNoTerminal:
      return failure(Kind::kNoTty);
    case PromptStartError::Kind::kBusy:
      return failure(Kind::kRead, std::move(e.detail));
    case PromptStartError::Kind::kRawMode:
      return failure(Kind::kRawMode, std::move(e.detail));
    case PromptStartError::Kind::kWrite:
      break;
  }
  return failure(Kind::kWrite, std::move(e.detail));
}

class TerminalApprovalDialog final : public ApprovalDialog {
 public:
  bool terminal_is_available() const override { return platform::terminal_is_available(); }
  Result<ApprovalPromptOutcome, ApprovalPromptError> ask(
      const ApprovalPromptRequest& request) override {
    return prompt_approval_yes_no(request);
  }
};

}  // namespace

std::string ApprovalPromptError::text() const {
  switch (kind) {
    case Kind::kNoTty:
      return "approval required but no TTY available (running non-interactively)";
    case Kind::kRawMode:
      return "failed to set terminal raw mode: " + detail;
    case Kind::kWrite:
      return "failed to write to terminal: " + detail;
    case Kind::kTimeout:
      return "approval timed out after " + render_go_duration(timeout);
    case Kind::kRead:
      return "failed to read from terminal: " + detail;
  }
  return detail;
}

std::string render_go_duration(std::chrono::nanoseconds duration) {
  return format_go_duration(duration.count());
}

std::chrono::nanoseconds approval_timeout(const ApprovalPromptRequest& request) {
  return request.timeout.count() == 0 ? std::chrono::nanoseconds(kDefaultTimeout) : request.timeout;
}

void format_approval_box_row(std::string& out, std::string_view label, std::string_view value) {
  std::string shown;
  if (value.size() > kRowValueWidth) {
    shown = utf8_lossy(value.substr(0, kRowCutBytes)) + "...";
  } else {
    shown = utf8_lossy(value);
  }
  std::size_t width = code_points(shown);
  out += "║ ";
  out += label;
  out += shown;
  if (width < kRowValueWidth) out.append(kRowValueWidth - width, ' ');
  out += " ║\n";
}

std::string render_approval_box(const ApprovalPromptRequest& request) {
  const std::string rule = repeat("═", 68);
  std::string out = "\n╔" + rule + "╗\n";
  out +=
      "║" + std::string(18, ' ') + "MCP OPERATION APPROVAL REQUIRED" + std::string(19, ' ') + "║\n";
  out += "╠" + rule + "╣\n";
  if (!request.agent.empty()) format_approval_box_row(out, "Agent:     ", request.agent);
  RiskText risk = risk_text(request.risk);
  format_approval_box_row(out,
                          "Risk:      ", std::string(risk.glyph) + " " + std::string(risk.word));
  if (!request.directory.empty()) format_approval_box_row(out, "Directory: ", request.directory);
  if (!request.git.empty()) format_approval_box_row(out, "Git:       ", request.git);
  if (!request.project.empty()) format_approval_box_row(out, "Project:   ", request.project);
  format_approval_box_row(
      out, "Secrets:   ", std::to_string(request.secrets_accessed) + " accessed this session");
  out += "║" + repeat("─", 68) + "║\n";
  if (!request.operation.empty()) format_approval_box_row(out, "Operation: ", request.operation);
  if (!request.details.empty()) format_approval_box_row(out, "Details:   ", request.details);
  out += "╚" + rule + "╝\n";
  out += request.allow_remember ? "\nApprove this operation? (y/n/r, r=remember for session): "
                                : "\nApprove this operation? (y/n): ";
  return out;
}

bool is_approval_yes(std::string_view answer) {
  std::string a = normalise_answer(answer);
  return a == "y" || a == "yes" || a == "r" || a == "remember";
}

bool is_approval_remember(std::string_view answer) {
  std::string a = normalise_answer(answer);
  return a == "r" || a == "remember";
}

Result<ApprovalPromptOutcome, ApprovalPromptError> prompt_approval_yes_no(
    const ApprovalPromptRequest& request) {
  using Kind = ApprovalPromptError::Kind;
  auto prompt = begin_terminal_prompt(PromptKind::kApproval, render_approval_box(request));
  if (!prompt) return unexpected(start_failure(std::move(prompt.error())));
  TerminalHandle& terminal = prompt->terminal;

  std::chrono::nanoseconds timeout = approval_timeout(request);
  TerminalLine line = read_terminal_line_bounded(
      terminal, std::chrono::steady_clock::now() + timeout, /*stop_on_ctrl_c=*/false);
  switch (line.end) {
    case TerminalLine::End::kTimedOut:
      return unexpected(ApprovalPromptError{Kind::kTimeout, {}, timeout});
    case TerminalLine::End::kCanceled:
      return unexpected(failure(Kind::kRead, "context canceled"));
    case TerminalLine::End::kError:
      return unexpected(failure(Kind::kRead, std::move(line.error)));
    case TerminalLine::End::kLine:
      break;
  }
  ApprovalPromptOutcome outcome;
  outcome.approved = is_approval_yes(line.text.view());
  outcome.remember =
      outcome.approved && request.allow_remember && is_approval_remember(line.text.view());
  restore_terminal_mode(terminal);
  (void)write_terminal_all(terminal, outcome.approved ? "yes\n" : "no\n");
  return outcome;
}

std::shared_ptr<ApprovalDialog> new_terminal_approval_dialog() {
  return std::make_shared<TerminalApprovalDialog>();
}

}  // namespace quillbox::platform
