// The secure-input prompt: the user types a value (a password) on "/dev/tty" that goes into the
// vault while the connected agent never sees it. The value passes through no standard stream,
// environment or log; it is read without echo, with simple line editing.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/environment.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"

namespace quillbox::platform {

struct SecureInputRequest {
  std::string title;  // boxed banner only
  std::string entry;  // the vault path the value is for
  std::string field;
  std::string details;
  std::chrono::nanoseconds timeout{0};  // zero: 60 seconds
};

struct SecureInputError {
  enum class Kind : std::uint8_t {
    kNoTerminal = 0,
    kRawMode = 1,
    kWrite = 2,
    kTimedOut = 3,
    kRead = 4,
    kCanceledByUser = 5,
    kContextCanceled = 6,
    kEmptyValue = 7,
  };
  Kind kind = Kind::kRead;
  std::string detail;  // kRawMode, kWrite, kRead

  std::string text() const;
};

// Shows the banner, reads the value until Enter and answers it; blocks the calling thread.
// `env` decides the banner's layout (use_screen_reader_layout).
Result<SecretString, SecureInputError> prompt_secure_input(
    const SecureInputRequest& request, const Environment& env = process_environment());

// QUILLBOX_SCREEN_READER "1", "true" or "yes" chooses the plain layout, "0", "false" or "no" the
// boxed one; otherwise NVDA_SCREEN_READER or ORCA_RUNNING set and not empty chooses the plain.
bool use_screen_reader_layout(const Environment& env);

// The banner of either layout; the texts pass through strip_control_characters.
std::string render_secure_input_banner(const SecureInputRequest& request, bool screen_reader);

// Drops every control character (below U+0020, U+007F, U+0080 to U+009F), so that a text an
// agent chose cannot move the cursor or reprogram the terminal.
std::string strip_control_characters(std::string_view text);

// Line editing over what was read: Ctrl-C cancels, backspace and delete remove the last
// character, Enter ends (the value trimmed of white space), printable characters are kept and
// everything else is dropped. Without Enter: kRead "terminal input exceeded its bound or ended
// before Enter".
Result<SecretString, SecureInputError> edit_secure_input_line(std::string_view text);

// The answer to a signal that interrupted the prompt: SIGINT and SIGTERM call the shutdown
// handler when installed (kContextCanceled), else kCanceledByUser; SIGHUP ends the process.
SecureInputError secure_input_error_for_signal(std::optional<int> signal);

// The secure-input prompter the agent server holds; tests replace it.
class SecureInputDialog {
 public:
  virtual ~SecureInputDialog() = default;
  virtual bool terminal_is_available() const = 0;
  virtual Result<SecretString, SecureInputError> ask(const SecureInputRequest& request) = 0;
};

std::shared_ptr<SecureInputDialog> new_terminal_secure_input_dialog();

}  // namespace quillbox::platform
