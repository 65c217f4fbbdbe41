// The full open of a vault, and the layout marker ".quillbox-layout".
//
// Commands, the agent server, backup and sync do not use a vault as the read-only open leaves it:
// first a manifest update staged by an interrupted entry change is settled (manifest.hpp), an
// interrupted re-encryption is finished or undone (journal_recovery.hpp), entry files of
// the earlier layout are moved under "entries/" (migrations.hpp), and a vault whose configuration
// asks for pseudonymized paths gets the layout marker, which tells other tools that file names
// under "entries/" are pseudonyms. Every step is read-only until it has something to change, so
// opens of one vault in several processes may run side by side.
#pragma once

#include <string_view>

#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "crypto/age/identities.hpp"
#include "store/store_error.hpp"
#include "store/vault/vault_store.hpp"

namespace quillbox::store {

// The read-only open, the staged-manifest settling and the journal recovery (the identity is
// used only there), the legacy-entry migration, then the layout marker. Any failure fails the open.
// ops must outlive the store.
Result<VaultStore, StoreError> open_vault_store(std::string_view root,
                                                const crypto::IdentityList& identity,
                                                FileOps& ops = real_file_ops());

// For maintenance paths (pairing, the post-quantum migration, completion, the agent server): the
// read-only open, the staged-manifest settling, the layout marker, then the journal recovery; no
// legacy-entry migration.
Result<VaultStore, StoreError> open_vault_store_skip_legacy_migration(
    std::string_view root, const crypto::IdentityList& identity, FileOps& ops = real_file_ops(),
    const ReadOnlyOpenOptions& options = {});

// Writes the layout marker when the configuration asks for pseudonymized paths and no marker is
// present, after the data-safety gate when the vault has no valid generation marker.
Result<void, StoreError> apply_layout_marker(const VaultStore& store);

// Writes the layout marker unless it is present; no data-safety gate. Used by restore.
Result<void, StoreError> write_layout_marker(std::string_view root, FileOps& ops = real_file_ops());

}  // namespace quillbox::store
