// Why opening a vault failed, for the failures a command reports its own way (its hint and exit
// status). Every other failure is kFailed with the text to show.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace quillbox::sync {

enum class OpenErrorKind : std::uint8_t {
  kFailed,
  kConfigInvalid,           // "configuration is invalid: {}"
  kLocked,                  // no identity could be had without a prompt: "vault locked: ..."
  kEnvPassphraseDisabled,   // locked, and QUILLBOX_PASSPHRASE is set but not allowed
  kEnvPassphraseTurnedOff,  // locked, and security.disable_env_passphrase refuses
                            // QUILLBOX_PASSPHRASE
  kPassphraseRead,          // the passphrase prompt could not be read: "read passphrase: {}"
  kHardenedVault,           // kHardenedVaultRefusal
};

struct OpenError {
  OpenError() = default;
  // A failure of the kFailed kind; lower steps' error texts convert to it as they are.
  OpenError(std::string message)  // NOLINT: implicit
      : message(std::move(message)) {}
  OpenError(const char* message) : message(message) {}  // NOLINT: implicit
  OpenError(OpenErrorKind kind, std::string message) : kind(kind), message(std::move(message)) {}

  OpenErrorKind kind = OpenErrorKind::kFailed;
  std::string message;
};

}  // namespace quillbox::sync
