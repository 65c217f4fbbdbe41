// The two terminal prompters the agent server is handed: approval and secure input. Callers ask
// terminal_is_available first and fall back to another channel when it is false.
#pragma once

#include <memory>

#include "platform/approval_prompt.hpp"
#include "platform/secure_input.hpp"

namespace quillbox::platform {

struct TerminalPrompter {
  std::shared_ptr<ApprovalDialog> approval;
  std::shared_ptr<SecureInputDialog> secure_input;
};

// Both talking to "/dev/tty"; they hold no state.
inline TerminalPrompter new_terminal_prompter() {
  return TerminalPrompter{new_terminal_approval_dialog(), new_terminal_secure_input_dialog()};
}

}  // namespace quillbox::platform
