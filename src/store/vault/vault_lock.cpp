#include "store/vault/vault_lock.hpp"

#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

#include "base/files.hpp"
#include "store/vault/generation_marker.hpp"

namespace quillbox::store {
namespace {

constexpr int kOpenAttempts = 8;

// The roots this process holds locked, with a count per root.
std::mutex locked_mutex;
std::map<std::pair<dev_t, ino_t>, int>& locked_roots() {
  static std::map<std::pair<dev_t, ino_t>, int> roots;
  return roots;
}

void remember_locked(const DirIdentity& root) {
  std::lock_guard<std::mutex> guard(locked_mutex);
  ++locked_roots()[{root.dev, root.ino}];
}

void forget_locked(const DirIdentity& root) {
  std::lock_guard<std::mutex> guard(locked_mutex);
  auto it = locked_roots().find({root.dev, root.ino});
  if (it != locked_roots().end() && --it->second == 0) locked_roots().erase(it);
}

StoreError write_failed(const std::string& path, Errno e) {
  return StoreError::write_failed(path, IoError::from(e));
}

// Opens ".lock", creating it when missing; a file removed between the two opens is tried again.
Result<UniqueFd, StoreError> open_lock_file(int root, const std::string& path, FileOps& ops) {
  const std::string name(kLockName);
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    auto created = ops.openat(root, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              kPrivateFileMode);
    if (created) return UniqueFd(*created, ops);
    if (created.error().code != EEXIST) return unexpected(write_failed(path, created.error()));
    // O_NONBLOCK: a FIFO or device planted as ".lock" must not block or act on the open.
    auto existing = ops.openat(root, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    if (existing) return UniqueFd(*existing, ops);
    if (existing.error().code != ENOENT) return unexpected(write_failed(path, existing.error()));
  }
  return unexpected(write_failed(path, Errno{ENOENT}));
}

Result<void, StoreError> lock_exclusively(int fd, const std::string& path, FileOps& ops,
                                          const LockWait& wait) {
  auto deadline = std::chrono::steady_clock::now() + wait.timeout;
  while (true) {
    auto locked = ops.flock(fd, LOCK_EX | LOCK_NB);
    if (locked) return {};
    if (locked.error().code == EINTR) continue;
    if (locked.error().code != EWOULDBLOCK) return unexpected(write_failed(path, locked.error()));
    if (std::chrono::steady_clock::now() >= deadline) {
      return unexpected(
          StoreError::write_failed(path, IoError::with_message(std::string(kLockBusyText))));
    }
    std::this_thread::sleep_for(wait.interval);
  }
}

}  // namespace

VaultLock::VaultLock(UniqueFd fd, std::string path, std::optional<DirIdentity> root, FileOps& ops)
    : fd_(std::move(fd)), path_(std::move(path)), root_(root), ops_(&ops) {}

VaultLock::VaultLock(VaultLock&& other) noexcept
    : fd_(std::move(other.fd_)),
      path_(std::move(other.path_)),
      root_(std::exchange(other.root_, std::nullopt)),
      ops_(other.ops_) {}

VaultLock& VaultLock::operator=(VaultLock&& other) noexcept {
  if (this != &other) {
    forget_root();
    fd_ = std::move(other.fd_);
    path_ = std::move(other.path_);
    root_ = std::exchange(other.root_, std::nullopt);
    ops_ = other.ops_;
  }
  return *this;
}

VaultLock::~VaultLock() { forget_root(); }

void VaultLock::forget_root() {
  fd_.reset();
  if (root_) forget_locked(*root_);
  root_.reset();
}

bool vault_root_locked_here(const DirIdentity& root) {
  std::lock_guard<std::mutex> guard(locked_mutex);
  return locked_roots().count({root.dev, root.ino}) != 0;
}

Result<VaultLock, StoreError> acquire_vault_lock(int root, std::string_view root_path,
                                                 bool run_data_safety, FileOps& ops,
                                                 const LockWait& wait) {
  std::string path = join_vault_path(root_path, kLockName);
  UniqueFd fd = TRY(open_lock_file(root, path, ops));
  struct stat st {};
  auto status = ops.fstat(fd.get(), st);
  if (!status) return unexpected(write_failed(path, status.error()));
  if (!S_ISREG(st.st_mode)) return unexpected(StoreError::not_regular_file(path));
  while (true) {
    auto changed = ops.fchmod(fd.get(), kPrivateFileMode);
    if (changed) break;
    if (changed.error().code != EINTR) return unexpected(write_failed(path, changed.error()));
  }
  TRY(lock_exclusively(fd.get(), path, ops, wait));
  std::optional<DirIdentity> identity;
  struct stat root_status {};
  if (ops.fstat(root, root_status)) {
    identity = DirIdentity{root_status.st_dev, root_status.st_ino};
    remember_locked(*identity);
  }
  VaultLock lock(std::move(fd), std::move(path), identity, ops);
  if (run_data_safety) TRY(check_data_safety_marker(root, root_path, ops));
  return lock;
}

Result<std::pair<std::string, VaultLock>, StoreError> acquire_vault_lock_at(
    std::string_view root_path, FileOps& ops, const LockWait& wait) {
  std::string canonical = TRY(resolve_vault_root(root_path, ops));
  UniqueFd root = TRY(open_vault_root_fd(canonical, ops));
  VaultLock lock = TRY(acquire_vault_lock(root.get(), canonical, false, ops, wait));
  return std::pair<std::string, VaultLock>(std::move(canonical), std::move(lock));
}

Result<void, StoreError> release_vault_lock(VaultLock lock) {
  auto unlocked = lock.ops_->flock(lock.fd_.get(), LOCK_UN);
  std::string path = lock.path_;
  lock.forget_root();
  if (!unlocked) return unexpected(write_failed(path, unlocked.error()));
  return {};
}

}  // namespace quillbox::store
