#include "platform/secure_input.hpp"

#include <signal.h>

#include "base/go_quote.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "platform/prompt_lock.hpp"
#include "platform/signals.hpp"
#include "platform/terminal.hpp"

namespace quillbox::platform {
namespace {

constexpr std::chrono::seconds kDefaultTimeout(60);
constexpr std::string_view kUnterminated =
    "terminal input exceeded its bound or ended before Enter";
constexpr std::string_view kAborted = "\nAborted.\n";

SecureInputError error(SecureInputError::Kind kind, std::string detail = {}) {
  return SecureInputError{kind, std::move(detail)};
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out.append(piece);
  return out;
}

// Removes the last UTF-8 character of valid text.
void pop_character(SecretString& text) {
  while (!text.empty() && (static_cast<unsigned char>(text[text.size() - 1]) & 0xC0) == 0x80) {
    text.resize(text.size() - 1);
  }
  if (!text.empty()) text.resize(text.size() - 1);
}

SecureInputError start_failure(PromptStartError e) {
  using Kind = SecureInputError::Kind;
  switch (e.kind) {
    case PromptStartError::Kind::kNoTerminal:
      return error(Kind::kNoTerminal);
    case PromptStartError::Kind::kBusy:
      return error(Kind::kRead, std::move(e.detail));
    case PromptStartError::Kind::kRawMode:
      return error(Kind::kRawMode, std::move(e.detail));
    case PromptStartError::Kind::kWrite:
      break;
  }
  return error(Kind::kWrite, std::move(e.detail));
}

class TerminalSecureInputDialog final : public SecureInputDialog {
 public:
  bool terminal_is_available() const override { return platform::terminal_is_available(); }
  Result<SecretString, SecureInputError> ask(const SecureInputRequest& request) override {
    return prompt_secure_input(request);
  }
};

}  // namespace

std::string SecureInputError::text() const {
  switch (kind) {
    case Kind::kNoTerminal:
      return "secure input requires an interactive terminal";
    case Kind::kRawMode:
      return "failed to set terminal raw mode: " + detail;
    case Kind::kWrite:
      return "failed to write to terminal: " + detail;
    case Kind::kTimedOut:
      return "secure input timed out";
    case Kind::kRead:
      return "failed to read from terminal: " + detail;
    case Kind::kCanceledByUser:
      return "secure input canceled by user";
    case Kind::kContextCanceled:
      return "context canceled";
    case Kind::kEmptyValue:
      return "secure input canceled: empty value provided";
  }
  return detail;
}

bool use_screen_reader_layout(const Environment& env) {
  std::optional<std::string> setting = env.get("QUILLBOX_SCREEN_READER");
  if (setting && is_valid_utf8(*setting)) {
    if (*setting == "1" || *setting == "true" || *setting == "yes") return true;
    if (*setting == "0" || *setting == "false" || *setting == "no") return false;
  }
  for (const char* name : {"NVDA_SCREEN_READER", "ORCA_RUNNING"}) {
    std::optional<std::string> value = env.get(name);
    if (value && !value->empty()) return true;
  }
  return false;
}

std::string strip_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t c = decode_utf8(text, pos);
    if (c == kInvalidUtf8) {
      append_utf8(out, 0xFFFD);
    } else if (!is_control(c)) {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

std::string render_secure_input_banner(const SecureInputRequest& request, bool screen_reader) {
  std::string out;
  auto line = [&](std::string_view label, const std::string& value) {
    if (value.empty()) return;
    out += std::string(label) + strip_control_characters(value) + "\n";
  };
  if (screen_reader) {
    out += "\nSecure input required. The connected agent cannot see this value.\n";
  } else {
    const std::string rule = repeat("═", 64);
    out += "\n╔" + rule + "╗\n";
    out += "║         SECURE INPUT REQUIRED — AGENT CANNOT SEE          ║\n";
    out += "╠" + rule + "╣\n";
    line("Title: ", request.title);
  }
  line("Entry: ", request.entry);
  line("Field: ", request.field);
  line("Details: ", request.details);
  if (screen_reader) {
    out += "Enter value, input hidden: ";
  } else {
    out += "╚" + repeat("═", 64) + "╝\n";
    out += "Enter value (input hidden): ";
  }
  return out;
}

Result<SecretString, SecureInputError> edit_secure_input_line(std::string_view text) {
  using Kind = SecureInputError::Kind;
  SecretString value;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t c = decode_utf8(text, pos);
    if (c == 0x03) return unexpected(error(Kind::kCanceledByUser));
    if (c == 0x08 || c == 0x7F) {
      pop_character(value);
    } else if (c == 0x0D) {
      return SecretString(trim_unicode_space(value.view()));
    } else if (c != kInvalidUtf8 && is_printable_rune(c)) {
      value.append(text.data() + start, pos - start);
    }
  }
  return unexpected(error(Kind::kRead, std::string(kUnterminated)));
}

SecureInputError secure_input_error_for_signal(std::optional<int> signal) {
  using Kind = SecureInputError::Kind;
  if (signal && (*signal == SIGINT || *signal == SIGTERM)) {
    const ProcessShutdownHandler* handler = process_shutdown_handler();
    if (handler != nullptr && *handler) {
      (*handler)(*signal);
      return error(Kind::kContextCanceled);
    }
    return error(Kind::kCanceledByUser);
  }
  if (signal && *signal == SIGHUP) raise_default_action(SIGHUP);
  return error(Kind::kCanceledByUser);
}

Result<SecretString, SecureInputError> prompt_secure_input(const SecureInputRequest& request,
                                                           const Environment& env) {
  using Kind = SecureInputError::Kind;
  std::string banner = render_secure_input_banner(request, use_screen_reader_layout(env));
  auto prompt = begin_terminal_prompt(PromptKind::kSecureInput, banner);
  if (!prompt) return unexpected(start_failure(std::move(prompt.error())));
  TerminalHandle& terminal = prompt->terminal;
  SignalRouterState* state = prompt->guard.state();

  std::chrono::nanoseconds timeout =
      request.timeout.count() == 0 ? std::chrono::nanoseconds(kDefaultTimeout) : request.timeout;
  TerminalLine line = read_terminal_line_bounded(
      terminal, std::chrono::steady_clock::now() + timeout, /*stop_on_ctrl_c=*/true);
  auto abort_for_signal = [&](std::optional<int> signal) {
    restore_terminal_mode(terminal);
    (void)write_terminal_all(terminal, kAborted);
    return secure_input_error_for_signal(signal);
  };
  switch (line.end) {
    case TerminalLine::End::kTimedOut:
      return unexpected(error(Kind::kTimedOut));
    case TerminalLine::End::kError:
      return unexpected(error(Kind::kRead, std::move(line.error)));
    case TerminalLine::End::kCanceled:
      return unexpected(abort_for_signal(end_prompt_registration(state)));
    case TerminalLine::End::kLine:
      break;
  }
  auto value = edit_secure_input_line(line.text.view());
  if (!value) {
    if (value.error().kind == Kind::kCanceledByUser) {
      restore_terminal_mode(terminal);
      (void)write_terminal_all(terminal, kAborted);
    }
    return unexpected(std::move(value.error()));
  }
  restore_terminal_mode(terminal);
  if (std::optional<int> signal = end_prompt_registration(state)) {
    (void)write_terminal_all(terminal, kAborted);
    return unexpected(secure_input_error_for_signal(signal));
  }
  (void)write_terminal_all(terminal, "\n");
  if (value->empty()) return unexpected(error(Kind::kEmptyValue));
  return std::move(*value);
}

std::shared_ptr<SecureInputDialog> new_terminal_secure_input_dialog() {
  return std::make_shared<TerminalSecureInputDialog>();
}

}  // namespace quillbox::platform
