// The vault lock: an exclusive flock on ".lock" at the vault root, held around every change to
// a vault. Readers never take it; they rely on atomic replacement. A writer waits up to 30
// seconds for another process and then gives up with a message the user can act on. Taking the
// lock is also where the data-safety check runs, so no write reaches a vault made by the earlier
// implementation before its pre-migration backup exists.
//
// flock belongs to the open file description, so two acquisitions in one process exclude each
// other too: code that holds the lock must not take it again. The process remembers which roots
// it holds locked (vault_root_locked_here), so the data-safety gate can run its check in place
// instead of waiting on itself.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "store/store_error.hpp"
#include "store/vault/vault_store.hpp"

namespace quillbox::store {

inline constexpr std::string_view kLockName = ".lock";
inline constexpr std::string_view kLockBusyText =
    "vault is currently locked by another process, try again in a moment";

// How long to wait for another holder, and how often to try again.
struct LockWait {
  std::chrono::milliseconds timeout{30000};
  std::chrono::milliseconds interval{50};
};

class VaultLock {
 public:
  VaultLock(VaultLock&& other) noexcept;
  VaultLock& operator=(VaultLock&& other) noexcept;
  VaultLock(const VaultLock&) = delete;
  VaultLock& operator=(const VaultLock&) = delete;
  // Closing the descriptor ends the lock.
  ~VaultLock();

  // The root joined with ".lock", as messages name it.
  const std::string& path() const { return path_; }

 private:
  friend Result<VaultLock, StoreError> acquire_vault_lock(int, std::string_view, bool, FileOps&,
                                                          const LockWait&);
  friend Result<void, StoreError> release_vault_lock(VaultLock);
  VaultLock(UniqueFd fd, std::string path, std::optional<DirIdentity> root, FileOps& ops);
  void forget_root();

  UniqueFd fd_;
  std::string path_;
  std::optional<DirIdentity> root_;  // registered as locked by this process
  FileOps* ops_ = nullptr;
};

// Locks the vault whose root directory is open as root; root_path only names things (the lock
// file in messages, the root for the data-safety check). ".lock" is created with mode 0600 when
// missing and set to 0600 when not. With run_data_safety the data-safety check runs once the
// lock is held, and its refusal releases the lock.
Result<VaultLock, StoreError> acquire_vault_lock(int root, std::string_view root_path,
                                                 bool run_data_safety,
                                                 FileOps& ops = real_file_ops(),
                                                 const LockWait& wait = {});

// Locks a vault that is not open as a store (restore, creation, configuration edits, git). No
// data-safety check runs. Returns the canonical root path with the lock.
Result<std::pair<std::string, VaultLock>, StoreError> acquire_vault_lock_at(
    std::string_view root_path, FileOps& ops = real_file_ops(), const LockWait& wait = {});

// Unlocks and closes; the close happens even when the unlock fails (WriteFailed on the lock).
Result<void, StoreError> release_vault_lock(VaultLock lock);

// Whether this process holds the vault lock of the directory.
bool vault_root_locked_here(const DirIdentity& root);

// Runs step under the vault lock of the store, with the data-safety check. An unlock failure
// after a successful step fails the whole operation (the step's effects stay on disk); after a
// failed step the step's error is returned.
template <class Step>
auto with_vault_lock(const VaultStore& store, Step&& step) -> decltype(step()) {
  VaultLock lock = TRY(acquire_vault_lock(store.root_fd(), store.root(), true, store.ops()));
  auto result = step();
  auto released = release_vault_lock(std::move(lock));
  if (result && !released) return unexpected(std::move(released).error());
  return result;
}

}  // namespace quillbox::store
