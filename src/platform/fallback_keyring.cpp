#include "platform/fallback_keyring.hpp"

#include "platform/headless.hpp"
#include "platform/native_keyring.hpp"

namespace quillbox::platform {

using core::SessionError;

FallbackKeyring::FallbackKeyring(std::shared_ptr<core::KeyringBackend> native, bool start_in_memory)
    : native_(std::move(native)), use_memory_(start_in_memory) {}

// Nothing is copied at a switch: items stored natively earlier in the run are not seen through
// memory, and nothing written afterwards reaches the system keyring.
Result<SecretBytes, SessionError> FallbackKeyring::get(std::string_view name) {
  if (use_memory_.load()) return memory_.get(name);
  auto value = native_->get(name);
  if (value || value.error().is_not_found()) return value;
  switch_to_memory();
  return memory_.get(name);
}

std::vector<Result<SecretBytes, SessionError>> FallbackKeyring::get_many(
    std::span<const std::string> names) {
  if (use_memory_.load()) return memory_.get_many(names);
  auto values = native_->get_many(names);
  for (const auto& value : values) {
    if (!value && !value.error().is_not_found()) {
      switch_to_memory();
      return memory_.get_many(names);
    }
  }
  return values;
}

Result<void, SessionError> FallbackKeyring::set(std::string_view name, ByteView value) {
  if (use_memory_.load()) return memory_.set(name, value);
  auto stored = native_->set(name, value);
  if (stored) return stored;
  switch_to_memory();
  return memory_.set(name, value);
}

Result<void, SessionError> FallbackKeyring::remove(std::string_view name) {
  if (use_memory_.load()) return memory_.remove(name);
  auto removed = native_->remove(name);
  if (removed || removed.error().is_not_found()) return {};
  switch_to_memory();
  return memory_.remove(name);
}

void FallbackKeyring::keep_copies(std::span<const std::string> names, std::uint64_t seconds) {
  if (!use_memory_.load()) native_->keep_copies(names, seconds);
}

void FallbackKeyring::prepare() {
  if (!use_memory_.load()) native_->prepare();
}

std::shared_ptr<FallbackKeyring> open_fallback_keyring() {
  return std::make_shared<FallbackKeyring>(std::make_shared<NativeKeyring>(),
                                           detect_headless_environment());
}

}  // namespace quillbox::platform
