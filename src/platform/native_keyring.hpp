// The system keyring: the freedesktop Secret Service over D-Bus, through libsecret.
//
// libsecret (and with it GLib and the D-Bus connection) is loaded on the first operation of the
// process, never at start-up; that set-up and its outcome are remembered for the process.
#pragma once

#include "core/keyring.hpp"

namespace quillbox::platform {

// An item name is split at its last "|" into the keyring's service and account, e.g.
// "quillbox:/home/u/vault|session" is service "quillbox:/home/u/vault", account "session".
// Failures are KeyringUnavailable with "invalid keyring key" (no "|"), "native OS keyring
// unavailable" (no library or no Secret Service) or "native OS keyring operation failed".
class NativeKeyring final : public core::KeyringBackend {
 public:
  Result<SecretBytes, core::SessionError> get(std::string_view name) override;
  // One search per item, then one request for all the secrets found.
  std::vector<Result<SecretBytes, core::SessionError>> get_many(
      std::span<const std::string> names) override;
  Result<void, core::SessionError> set(std::string_view name, ByteView value) override;
  // Succeeds also when there was no such item.
  Result<void, core::SessionError> remove(std::string_view name) override;
};

}  // namespace quillbox::platform
