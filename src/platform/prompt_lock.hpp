// One terminal prompt at a time, once the agent server's signal router runs: the process-wide
// prompt lock, the registration of the active prompt in the router's state, and acting on a
// signal that arrived while a prompt held the terminal.
//
// A prompt's life: open_terminal, lock_terminal_prompt, raw mode, write, read, restore, release
// of the handle, release_terminal_prompt (done by the guard when it goes).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "platform/signal_router_state.hpp"
#include "platform/terminal.hpp"

namespace quillbox::platform {

inline constexpr std::string_view kAnotherPromptActive = "another terminal prompt is active";
inline constexpr std::string_view kPromptLockPoisoned = "terminal prompt lock is poisoned";

class TerminalPromptGuard {
 public:
  TerminalPromptGuard(TerminalPromptGuard&& other) noexcept;
  TerminalPromptGuard& operator=(TerminalPromptGuard&&) = delete;
  TerminalPromptGuard(const TerminalPromptGuard&) = delete;
  // release_terminal_prompt, unless done already. A guard that goes because an exception
  // unwinds through the prompt leaves the prompt lock poisoned.
  ~TerminalPromptGuard();

  // Null when the router had not started at the time of locking.
  SignalRouterState* state() const { return state_; }
  PromptKind kind() const { return kind_; }

 private:
  TerminalPromptGuard(std::unique_lock<std::mutex> lock, SignalRouterState* state, PromptKind kind);
  friend Result<TerminalPromptGuard, std::string> lock_terminal_prompt(PromptKind kind);
  friend void release_terminal_prompt(TerminalPromptGuard& guard);

  std::unique_lock<std::mutex> lock_;
  SignalRouterState* state_ = nullptr;
  PromptKind kind_ = PromptKind::kApproval;
  bool released_ = false;
  int exceptions_ = 0;
};

// Without the router's state: a guard holding nothing (no lock, no registration). Otherwise
// takes the prompt lock without waiting (kAnotherPromptActive when it is held,
// kPromptLockPoisoned when a prompt crashed holding it) and registers the prompt: no pending
// signal, active, this kind.
Result<TerminalPromptGuard, std::string> lock_terminal_prompt(PromptKind kind);

// Ends the registration: answers the signal that arrived meanwhile (none for 0 or without a
// state) and marks no prompt active.
std::optional<int> end_prompt_registration(SignalRouterState* state);

// Ends the registration; a pending SIGHUP, or any pending signal of an approval prompt, is
// delivered (deliver_process_signal); then the prompt lock is released. A second call does
// nothing.
void release_terminal_prompt(TerminalPromptGuard& guard);

// A prompt on screen: the terminal in raw mode under the prompt lock. The handle goes first
// (restoring the terminal), then the guard (acting on a signal that arrived meanwhile).
struct OpenPrompt {
  TerminalPromptGuard guard;
  TerminalHandle terminal;
};

struct PromptStartError {
  enum class Kind { kNoTerminal, kBusy, kRawMode, kWrite };
  Kind kind = Kind::kNoTerminal;
  std::string detail;  // the lock's, raw mode's or the write's text
};

// The first steps of every terminal prompt: open "/dev/tty", take the prompt lock, switch to raw
// mode and draw `screen` (its "\n" become "\r\n").
Result<OpenPrompt, PromptStartError> begin_terminal_prompt(PromptKind kind,
                                                           std::string_view screen);

// Who asks for a value: "unknown" and our parent's process ID.
struct CallerProcess {
  std::string name;
  std::uint32_t pid = 0;
};
CallerProcess describe_parent_process();

}  // namespace quillbox::platform
