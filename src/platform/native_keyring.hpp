// The system keyring: the freedesktop Secret Service over D-Bus, through libsecret.
//
// libsecret (and with it GLib and the D-Bus connection) is loaded on the first operation of the
// process that needs the Secret Service, never at start-up; that set-up and its outcome are
// remembered for the process. Reads are answered from the kernel copies of items (see
// platform/kernel_copies) where there are copies, so a command that only reads items it read
// before, as `get` does in an unlock session, loads nothing.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "core/keyring.hpp"

namespace quillbox::platform {

// An item name is split at its last "|" into the keyring's service and account, e.g.
// "quillbox:/home/u/vault|session" is service "quillbox:/home/u/vault", account "session".
// Failures are KeyringUnavailable with "invalid keyring key" (no "|"), "native OS keyring
// unavailable" (no library or no Secret Service) or "native OS keyring operation failed".
class NativeKeyring final : public core::KeyringBackend {
 public:
  Result<SecretBytes, core::SessionError> get(std::string_view name) override;
  // The copies first; for the rest one search per item, then one request for all the secrets
  // found, each of which then leaves a copy.
  std::vector<Result<SecretBytes, core::SessionError>> get_many(
      std::span<const std::string> names) override;
  // Both drop the item's copy before and after they change the store.
  Result<void, core::SessionError> set(std::string_view name, ByteView value) override;
  // Succeeds also when there was no such item.
  Result<void, core::SessionError> remove(std::string_view name) override;
  // A copy this handle read or left is kept through its key, without reading it again.
  void keep_copies(std::span<const std::string> names, std::uint64_t seconds) override;
  // Loads libsecret and opens the process's connection and encrypted session.
  void prepare() override;

 private:
  Result<void, core::SessionError> store_item(std::string_view name, ByteView value);
  Result<void, core::SessionError> remove_item(std::string_view name);
  void remember_copy(const std::string& name, long key);
  void forget_copy(std::string_view name);

  std::mutex copies_mutex_;
  // The kernel keys of the copies read or left by this handle, by item name.
  std::map<std::string, long, std::less<>> copy_keys_;
};

}  // namespace quillbox::platform
