// Keyring backends: stores of named secret items. The unlock session cache, the audit and
// signing keys and the gate key keep their items through a KeyringBackend handle that the
// caller passes in; the platform library supplies the system keyring and its fallback.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "core/session_error.hpp"

namespace quillbox::core {

class KeyringBackend {
 public:
  virtual ~KeyringBackend() = default;

  // The item's value, or NotFound when no item of that name exists.
  virtual Result<SecretBytes, SessionError> get(std::string_view name) = 0;
  // Each item answered as get answers it, in order. A backend that can fetch several items in
  // one exchange does so.
  virtual std::vector<Result<SecretBytes, SessionError>> get_many(
      std::span<const std::string> names);
  // Creates the item or replaces its whole value.
  virtual Result<void, SessionError> set(std::string_view name, ByteView value) = 0;
  // Removes the item (the keyring's delete). Some backends answer NotFound for a missing item.
  virtual Result<void, SessionError> remove(std::string_view name) = 0;
  // For a backend that keeps quick copies of items beside its store (the system keyring's copies
  // in the kernel): the copies of `names` live at most `seconds` more, none at 0. The items
  // themselves are not touched. Others have nothing to do.
  virtual void keep_copies(std::span<const std::string> names, std::uint64_t seconds) {
    (void)names;
    (void)seconds;
  }
  // Whether what is set now is still there for the next process. A store in process memory
  // answers false, so callers whose items must outlive the run keep them elsewhere too.
  virtual bool persistent() const { return true; }
  // Makes the connection the calls above use, so that a caller can have it made on a thread
  // while it does other work; the calls make it themselves when nothing prepared it.
  virtual void prepare() {}
};

// Items kept in process memory for as long as the object lives; shared between threads.
class MemoryKeyring final : public KeyringBackend {
 public:
  Result<SecretBytes, SessionError> get(std::string_view name) override;
  Result<void, SessionError> set(std::string_view name, ByteView value) override;
  // Succeeds also when there was no such item.
  Result<void, SessionError> remove(std::string_view name) override;
  bool persistent() const override { return false; }

 private:
  class Guard;

  std::mutex mutex_;
  // Set when a thread failed while holding the mutex: the map may be half-changed, so every
  // later operation refuses ("keyring mutex poisoned").
  bool poisoned_ = false;
  std::map<std::string, SecretBytes, std::less<>> items_;
};

}  // namespace quillbox::core
