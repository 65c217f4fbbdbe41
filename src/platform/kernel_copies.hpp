// Copies of system keyring items in the Linux kernel's keyring of the user, so that a new process
// finds a live unlock session (and the audit key) with a few system calls instead of loading
// libsecret and opening an encrypted D-Bus session with the Secret Service for every command.
//
// The Secret Service stays the store: a copy only ever holds a value that the store held, and a
// process that finds no copy asks the store and leaves one. Copies are readable by the user
// alone (as the store's items are), live in kernel memory that is never swapped, are tied to the
// session bus they were read from, and expire: after kDefaultCopyLifetime, unless the item's
// owner gives them another life (an unlock session's copies end with the session).
//
// Between processes: every writer of an item changes the store first, then drops the item's
// generation key and then its copy. A reader that missed takes the item's generation before it
// asks the store and drops its new copy when the generation moved meanwhile, so no copy of a
// value read before a write outlives that write (a `lock` that raced a `get` stays a lock).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/environment.hpp"
#include "base/secret.hpp"

namespace quillbox::platform {

// The life of a copy whose owner says nothing (the audit key's, for one).
inline constexpr std::uint64_t kDefaultCopyLifetime = 3600;

class KernelCopies {
 public:
  using Generation = std::array<std::uint8_t, 16>;
  // The kernel's serial number of the key that holds a copy; 0 for none.
  using KeySerial = long;

  // A copy as read: its value and the key that holds it.
  struct Copy {
    SecretBytes value;
    KeySerial key = 0;
  };

  // The copies of the session bus named by DBUS_SESSION_BUS_ADDRESS (or the bus socket in
  // XDG_RUNTIME_DIR); nothing when there is no bus. A kernel that refuses keys (a container's
  // system-call filter) makes every lookup a miss and every store a no-op.
  static std::optional<KernelCopies> for_session_bus(const Environment& env);

  // The copy of `name` read from this bus, or nothing.
  std::optional<Copy> read(std::string_view name) const;

  // The writes of `name` seen so far; nothing when the kernel keeps no generation (then nothing
  // is stored).
  std::optional<Generation> generation(std::string_view name) const;
  // Keeps `value`, just read from the store, as the copy of `name` for kDefaultCopyLifetime,
  // unless a writer has come in since `seen`. Returns the key of the copy kept, or 0.
  KeySerial store_read(std::string_view name, ByteView value, const Generation& seen) const;
  // Before and after a write of `name` to the store: no copy may keep a value read before it.
  void forget_for_write(std::string_view name) const;
  // The copy of `name`, if any, lives `seconds` more; 0 drops it.
  void keep(std::string_view name, std::uint64_t seconds) const;
  // The same for the copy this process read or kept in `key`, without looking it up and reading
  // it again; a copy that a writer dropped meanwhile stays dropped.
  static void keep_key(KeySerial key, std::uint64_t seconds);

 private:
  explicit KernelCopies(std::string scope);

  std::string scope_;  // digest of the bus address, the first bytes of every copy
};

}  // namespace quillbox::platform
