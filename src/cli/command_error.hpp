// The one error of a command: what kind of failure it is, the text and hint to print, the exit
// status, and whether it was printed already. Command bodies return Result<void, CommandError>;
// the frame prints and maps it by its kind (cli/frame/error_report.hpp), never by its text.
//
// The machine paths (the hidden value-access interface, the helper and hardening paths) print
// the same error as their JSON error envelope (json/records.hpp) with its snake-case code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/gate_refusal.hpp"
#include "sync/open_error.hpp"

namespace quillbox::cli {

// The failures the frame prints differently. A lower library's plain error text is kGeneral.
enum class CommandErrorKind : std::uint8_t {
  kGeneral,          // "Error: {text}", its status
  kConfigInvalid,    // the configuration failed validation: the doctor hint, 6
  kNotInitialized,   // no vault here: the first line, the quick-start hint, 3
  kVaultLocked,      // no identity could be had without a prompt: 4 where the row tells it
  kPassphraseRead,   // the passphrase prompt failed: the unlock hint, 4
  kHardenedRefusal,  // a hardened vault refused: the session hint at 4
};

struct CommandError {
  CommandError() = default;
  // A general failure (status 1) with a lower library's error text.
  explicit CommandError(std::string message) : message(std::move(message)) {}
  explicit CommandError(const char* message) : message(message) {}
  // A machine-path failure with its code.
  CommandError(std::string message, std::string code, std::uint8_t exit_code)
      : message(std::move(message)), code(std::move(code)), exit_code(exit_code) {}

  std::string message;
  std::string code;  // such as "invalid_value" or "entry_not_found"
  std::uint8_t exit_code = 1;
  CommandErrorKind kind = CommandErrorKind::kGeneral;
  // A line printed after the error.
  std::optional<std::string> hint;
  // The body printed the failure itself: the frame ends with the status, silently.
  bool reported = false;

  static CommandError general(std::string message, std::uint8_t exit_code = 1);
  static CommandError config_invalid(std::string message);
  static CommandError not_initialized(std::string message);
  static CommandError vault_locked(std::string message);
  static CommandError passphrase_read(std::string message);
  static CommandError hardened_refusal(std::uint8_t exit_code, std::string message);
  static CommandError already_reported(std::uint8_t exit_code);

  bool is(CommandErrorKind k) const { return !reported && kind == k; }
};

// A failed vault open as the error of its kind: a hardened vault is the refusal with status 5; a
// disabled environment passphrase is a locked vault with the hint to allow it.
CommandError command_error_from_open(sync::OpenError error);

// A value-gate refusal with its code, exit status and message.
CommandError command_error_from_refusal(GateRefusal refusal);

// {"schema_version":1,"error":{"code":...,"exit_code":...,"message":...}}
std::string error_envelope_json(const CommandError& error);

}  // namespace quillbox::cli
