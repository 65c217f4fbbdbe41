#include "platform/prompt_lock.hpp"

#include <signal.h>
#include <unistd.h>

#include <exception>

namespace quillbox::platform {
namespace {

// Held for the whole life of one prompt. `poisoned` is guarded by the mutex itself.
std::mutex terminal_prompt_lock;
bool prompt_lock_poisoned = false;

}  // namespace

TerminalPromptGuard::TerminalPromptGuard(std::unique_lock<std::mutex> lock,
                                         SignalRouterState* state, PromptKind kind)
    : lock_(std::move(lock)), state_(state), kind_(kind), exceptions_(std::uncaught_exceptions()) {}

TerminalPromptGuard::TerminalPromptGuard(TerminalPromptGuard&& other) noexcept
    : lock_(std::move(other.lock_)),
      state_(other.state_),
      kind_(other.kind_),
      released_(other.released_),
      exceptions_(other.exceptions_) {
  other.released_ = true;
}

TerminalPromptGuard::~TerminalPromptGuard() {
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) prompt_lock_poisoned = true;
  release_terminal_prompt(*this);
}

Result<TerminalPromptGuard, std::string> lock_terminal_prompt(PromptKind kind) {
  SignalRouterState* state = signal_router_state();
  if (state == nullptr) return TerminalPromptGuard({}, nullptr, kind);
  std::unique_lock lock(terminal_prompt_lock, std::try_to_lock);
  if (!lock.owns_lock()) return unexpected(std::string(kAnotherPromptActive));
  if (prompt_lock_poisoned) return unexpected(std::string(kPromptLockPoisoned));
  {
    std::lock_guard state_lock(state->lock);
    state->pending_signal = 0;
    state->prompt_active = true;
    state->prompt_kind = kind;
  }
  return TerminalPromptGuard(std::move(lock), state, kind);
}

std::optional<int> end_prompt_registration(SignalRouterState* state) {
  if (state == nullptr) return std::nullopt;
  std::lock_guard lock(state->lock);
  std::uint64_t signal = state->pending_signal;
  state->pending_signal = 0;
  state->prompt_active = false;
  state->prompt_kind = PromptKind::kApproval;
  if (signal == 0) return std::nullopt;
  return static_cast<int>(signal);
}

void release_terminal_prompt(TerminalPromptGuard& guard) {
  if (guard.released_) return;
  guard.released_ = true;
  std::optional<int> signal = end_prompt_registration(guard.state_);
  if (signal && (*signal == SIGHUP || guard.kind_ == PromptKind::kApproval)) {
    deliver_process_signal(*signal);
  }
  if (guard.lock_.owns_lock()) guard.lock_.unlock();
}

Result<OpenPrompt, PromptStartError> begin_terminal_prompt(PromptKind kind,
                                                           std::string_view screen) {
  using Kind = PromptStartError::Kind;
  std::optional<TerminalHandle> terminal = open_terminal();
  if (!terminal) return unexpected(PromptStartError{Kind::kNoTerminal, {}});
  auto guard = lock_terminal_prompt(kind);
  if (!guard) return unexpected(PromptStartError{Kind::kBusy, std::move(guard.error())});
  OpenPrompt prompt{std::move(*guard), std::move(*terminal)};
  auto raw = enable_raw_mode(prompt.terminal);
  if (!raw) return unexpected(PromptStartError{Kind::kRawMode, std::move(raw.error())});
  auto written = write_terminal_all(prompt.terminal, raw_mode_text(screen));
  if (!written) return unexpected(PromptStartError{Kind::kWrite, std::move(written.error())});
  return prompt;
}

CallerProcess describe_parent_process() {
  return CallerProcess{"unknown", static_cast<std::uint32_t>(::getppid())};
}

}  // namespace quillbox::platform
