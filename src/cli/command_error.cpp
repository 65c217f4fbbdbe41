#include "cli/command_error.hpp"

#include "cli/frame/error_report.hpp"
#include "json/records.hpp"

namespace quillbox::cli {
namespace {

CommandError of_kind(CommandErrorKind kind, std::string message, std::uint8_t exit_code) {
  CommandError error(std::move(message));
  error.kind = kind;
  error.exit_code = exit_code;
  return error;
}

}  // namespace

CommandError CommandError::general(std::string message, std::uint8_t exit_code) {
  return of_kind(CommandErrorKind::kGeneral, std::move(message), exit_code);
}

CommandError CommandError::config_invalid(std::string message) {
  return of_kind(CommandErrorKind::kConfigInvalid, std::move(message), 6);
}

CommandError CommandError::not_initialized(std::string message) {
  return of_kind(CommandErrorKind::kNotInitialized, std::move(message), 3);
}

CommandError CommandError::vault_locked(std::string message) {
  return of_kind(CommandErrorKind::kVaultLocked, std::move(message), 4);
}

CommandError CommandError::passphrase_read(std::string message) {
  return of_kind(CommandErrorKind::kPassphraseRead, std::move(message), 4);
}

CommandError CommandError::hardened_refusal(std::uint8_t exit_code, std::string message) {
  return of_kind(CommandErrorKind::kHardenedRefusal, std::move(message), exit_code);
}

CommandError CommandError::already_reported(std::uint8_t exit_code) {
  CommandError error;
  error.exit_code = exit_code;
  error.reported = true;
  return error;
}

CommandError command_error_from_open(sync::OpenError error) {
  switch (error.kind) {
    case sync::OpenErrorKind::kConfigInvalid:
      return CommandError::config_invalid(std::move(error.message));
    case sync::OpenErrorKind::kLocked:
      return CommandError::vault_locked(std::move(error.message));
    case sync::OpenErrorKind::kEnvPassphraseDisabled:
    case sync::OpenErrorKind::kEnvPassphraseTurnedOff: {
      bool turned_off = error.kind == sync::OpenErrorKind::kEnvPassphraseTurnedOff;
      CommandError locked = CommandError::vault_locked(std::move(error.message));
      locked.hint =
          std::string(turned_off ? kEnvPassphraseTurnedOffHint : kEnvPassphraseDisabledHint);
      return locked;
    }
    case sync::OpenErrorKind::kPassphraseRead:
      return CommandError::passphrase_read(std::move(error.message));
    case sync::OpenErrorKind::kHardenedVault:
      return CommandError::hardened_refusal(5, std::move(error.message));
    case sync::OpenErrorKind::kFailed:
      break;
  }
  return CommandError(std::move(error.message));
}

CommandError command_error_from_refusal(GateRefusal refusal) {
  return CommandError{std::string(gate_refusal_message(refusal)),
                      std::string(gate_refusal_code(refusal)), gate_refusal_exit_status(refusal)};
}

std::string error_envelope_json(const CommandError& error) {
  return json::write_error_envelope_json(1, error.code, error.exit_code, error.message);
}

}  // namespace quillbox::cli
