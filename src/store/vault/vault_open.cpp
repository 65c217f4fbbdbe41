#include "store/vault/vault_open.hpp"

#include "base/secret.hpp"
#include "store/entries/entry_write.hpp"
#include "store/identity/journal_recovery.hpp"
#include "store/identity/migrations.hpp"
#include "store/manifest/manifest.hpp"
#include "store/vault/atomic_write.hpp"

namespace quillbox::store {
namespace {

Result<void, StoreError> write_marker_file(int root, std::string_view root_path, FileOps& ops) {
  return write_store_file_atomic(join_vault_path(root_path, kLayoutMarkerName),
                                 as_bytes(kLayoutMarkerContent), root, false, ops);
}

}  // namespace

Result<VaultStore, StoreError> open_vault_store(std::string_view root,
                                                const crypto::IdentityList& identity,
                                                FileOps& ops) {
  VaultStore store = TRY(open_vault_store_read_only(root, ops));
  TRY(settle_staged_manifest_locked(store, identity));
  TRY(recover_reencryption_locked(store, identity));
  TRY(migrate_legacy_entries(store));
  TRY(apply_layout_marker(store));
  return store;
}

Result<VaultStore, StoreError> open_vault_store_skip_legacy_migration(
    std::string_view root, const crypto::IdentityList& identity, FileOps& ops,
    const ReadOnlyOpenOptions& options) {
  VaultStore store = TRY(open_vault_store_read_only(root, ops, options));
  TRY(settle_staged_manifest_locked(store, identity));
  TRY(apply_layout_marker(store));
  TRY(recover_reencryption_locked(store, identity));
  return store;
}

Result<void, StoreError> apply_layout_marker(const VaultStore& store) {
  if (!store.config().pseudonymize_paths) return {};
  if (read_layout_marker(store.root(), store.ops()) == LayoutMarkerState::kPresent) return {};
  TRY(ensure_data_safety(store));
  return write_marker_file(store.root_fd(), store.root(), store.ops());
}

Result<void, StoreError> write_layout_marker(std::string_view root, FileOps& ops) {
  if (read_layout_marker(root, ops) == LayoutMarkerState::kPresent) return {};
  UniqueFd fd = TRY(open_vault_root_fd(root, ops));
  return write_marker_file(fd.get(), root, ops);
}

}  // namespace quillbox::store
