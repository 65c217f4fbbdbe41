#include "store/entries/locked_ops.hpp"

#include <algorithm>

#include "crypto/hash.hpp"
#include "store/entries/entry_read.hpp"
#include "store/vault/vault_lock.hpp"
#include "store/vault/vault_store.hpp"

namespace quillbox::store {

EntrySnapshot EntrySnapshot::of(ByteView ciphertext) {
  crypto::Sha256Digest digest = crypto::sha256(ciphertext);
  std::array<std::uint8_t, 8> prefix{};
  std::copy_n(digest.begin(), prefix.size(), prefix.begin());
  return EntrySnapshot{prefix};
}

Result<EditOutcome, StoreError> run_locked_entry_edit(const VaultStore& store,
                                                      std::string_view name, const Entry& entry,
                                                      const EntrySnapshot& snapshot,
                                                      const crypto::IdentityList& identity,
                                                      std::string_view now,
                                                      const WriteServices& services) {
  return with_vault_lock(store, [&]() -> Result<EditOutcome, StoreError> {
    std::optional<SecretBytes> current = TRY(read_entry_ciphertext(store, name, identity));
    EntrySnapshot now_seen = current ? EntrySnapshot::of(current->span()) : EntrySnapshot::absent();
    if (now_seen != snapshot) return EditOutcome::kChanged;
    TRY(write_entry(store, name, entry, identity, now, std::nullopt, services));
    return EditOutcome::kWritten;
  });
}

Result<void, StoreError> lock_vault_for_config_migration(const VaultStore& store,
                                                         std::string_view name, const Entry& entry,
                                                         const crypto::IdentityList& identity,
                                                         const WriteServices& services) {
  return with_vault_lock(store,
                         [&] { return create_entry(store, name, entry, identity, services); });
}

Result<void, StoreError> remove_entry_locked(const VaultStore& store, std::string_view name,
                                             const crypto::IdentityList& identity,
                                             const WriteServices& services) {
  return with_vault_lock(store, [&] { return remove_entry(store, name, &identity, services); });
}

}  // namespace quillbox::store
