// The keyring handle every caller gets: the system keyring, replaced by process memory for the
// rest of the handle's life after the system keyring fails, or from the start when headless.
// A machine without a usable keyring (a container, a CI runner, a remote shell) still works;
// what it stores lasts only for the run.
#pragma once

#include <atomic>
#include <memory>

#include "core/keyring.hpp"

namespace quillbox::platform {

class FallbackKeyring final : public core::KeyringBackend {
 public:
  // `native` is the system keyring (a NativeKeyring outside tests).
  FallbackKeyring(std::shared_ptr<core::KeyringBackend> native, bool start_in_memory);

  // The native item, NotFound when the system keyring has none; after a native failure (which
  // is not returned) the memory store's answer.
  Result<SecretBytes, core::SessionError> get(std::string_view name) override;
  // As get for each item; a native failure of any item answers all of them from memory.
  std::vector<Result<SecretBytes, core::SessionError>> get_many(
      std::span<const std::string> names) override;
  Result<void, core::SessionError> set(std::string_view name, ByteView value) override;
  // A missing item is success in either mode.
  Result<void, core::SessionError> remove(std::string_view name) override;
  // The system keyring's copies, while the handle is not in memory.
  void keep_copies(std::span<const std::string> names, std::uint64_t seconds) override;
  // The system keyring's connection, while the handle is not in memory.
  void prepare() override;

  // True once the handle has switched to memory (or started there); never false again.
  bool using_memory() const { return use_memory_.load(); }
  bool persistent() const override { return !using_memory(); }

 private:
  void switch_to_memory() { use_memory_.store(true); }

  std::shared_ptr<core::KeyringBackend> native_;
  core::MemoryKeyring memory_;
  std::atomic<bool> use_memory_;
};

// A new handle over the NativeKeyring with its own empty memory store, starting in memory when
// detect_headless_environment() says so. Nothing is loaded until the first native operation.
std::shared_ptr<FallbackKeyring> open_fallback_keyring();

}  // namespace quillbox::platform
