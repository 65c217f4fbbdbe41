#include "store/vault/data_safety_gate.hpp"

#include <sys/stat.h>

#include "store/vault/generation_marker.hpp"
#include "store/vault/vault_files.hpp"
#include "store/vault/vault_lock.hpp"
#include "store/vault/vault_store.hpp"

namespace quillbox::store {
namespace {

constexpr int kEnclosingLevels = 6;

// The lexical parent, as the system's path type gives it: "a" has the empty parent (the current
// directory), "/" and "" have none.
std::optional<std::string> parent_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path == "/") return std::nullopt;
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  std::string_view parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  return std::string(parent.empty() ? "/" : parent);
}

}  // namespace

Result<void, StoreError> run_data_safety_gate(std::string_view root, FileOps& ops) {
  if (in_pre_migration_backup()) return {};
  auto resolved = resolve_vault_root(root, ops);
  if (!resolved) return {};
  struct stat st {};
  if (!ops.stat(*resolved, st) || !S_ISDIR(st.st_mode)) return {};
  if (TRY(marker_valid_at_path(*resolved, ops))) return {};
  if (!vault_has_existing_files(*resolved, ops)) return {};
  auto handle = open_safe_dir(*resolved, true, ops);
  if (!handle) return unexpected(StoreError::read_failed(*resolved, std::move(handle).error()));
  // Taking the lock again would wait on this very process until the timeout: the lock is
  // already held, so the check can run here.
  struct stat held {};
  if (ops.fstat(handle->get(), held) && vault_root_locked_here({held.st_dev, held.st_ino})) {
    return check_data_safety_marker(handle->get(), *resolved, ops);
  }
  VaultLock lock = TRY(acquire_vault_lock(handle->get(), *resolved, true, ops));
  (void)release_vault_lock(std::move(lock));
  return {};
}

Result<void, StoreError> gate_enclosing_vault(std::string_view path, FileOps& ops) {
  if (in_pre_migration_backup()) return {};
  std::optional<std::string> dir = parent_of(path);
  for (int level = 0; level < kEnclosingLevels && dir; ++level) {
    struct stat st {};
    if (ops.lstat(join_vault_path(*dir, "identity.age"), st)) {
      return run_data_safety_gate(dir->empty() ? "." : *dir, ops);
    }
    dir = parent_of(*dir);
  }
  return {};
}

}  // namespace quillbox::store
