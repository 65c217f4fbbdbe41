#include "core/keyring.hpp"

#include <exception>

namespace quillbox::core {

std::vector<Result<SecretBytes, SessionError>> KeyringBackend::get_many(
    std::span<const std::string> names) {
  std::vector<Result<SecretBytes, SessionError>> values;
  values.reserve(names.size());
  for (const std::string& name : names) values.push_back(get(name));
  return values;
}

// Holds the mutex; poisons the keyring when an exception unwinds through the critical section.
class MemoryKeyring::Guard {
 public:
  explicit Guard(MemoryKeyring& keyring)
      : keyring_(keyring), lock_(keyring.mutex_), exceptions_(std::uncaught_exceptions()) {}
  ~Guard() {
    if (std::uncaught_exceptions() > exceptions_) keyring_.poisoned_ = true;
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  Result<void, SessionError> check() const {
    if (keyring_.poisoned_) {
      return unexpected(SessionError::keyring_unavailable("keyring mutex poisoned"));
    }
    return {};
  }

 private:
  MemoryKeyring& keyring_;
  std::lock_guard<std::mutex> lock_;
  int exceptions_;
};

Result<SecretBytes, SessionError> MemoryKeyring::get(std::string_view name) {
  Guard guard(*this);
  TRY(guard.check());
  auto it = items_.find(name);
  if (it == items_.end()) return unexpected(SessionError::not_found());
  return it->second.clone();
}

Result<void, SessionError> MemoryKeyring::set(std::string_view name, ByteView value) {
  SecretBytes copy(value);
  Guard guard(*this);
  TRY(guard.check());
  auto it = items_.find(name);
  if (it != items_.end()) {
    it->second = std::move(copy);
  } else {
    items_.emplace(std::string(name), std::move(copy));
  }
  return {};
}

Result<void, SessionError> MemoryKeyring::remove(std::string_view name) {
  Guard guard(*this);
  TRY(guard.check());
  auto it = items_.find(name);
  if (it != items_.end()) items_.erase(it);
  return {};
}

}  // namespace quillbox::core
