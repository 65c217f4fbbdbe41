// Single-entry changes for the command layer, each under the vault lock: take the lock (with the
// data-safety check), run one step, release. The edit is held to what the user saw: if the entry
// changed while they were editing it, nothing is written and the caller is told.
//
// The access commands' two writes (a new typed entry, a field migration) live in the command
// layer and run the same way through with_vault_lock (vault_lock.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "crypto/age/identities.hpp"
#include "store/entries/entry.hpp"
#include "store/entries/entry_write.hpp"
#include "store/store_error.hpp"

namespace quillbox::store {

class VaultStore;

// What the edit command saw before editing: no file, or the first 8 bytes of the SHA-256 of
// the file as it was read.
struct EntrySnapshot {
  std::optional<std::array<std::uint8_t, 8>> fingerprint;

  static EntrySnapshot absent() { return {}; }
  static EntrySnapshot of(ByteView ciphertext);

  friend bool operator==(const EntrySnapshot&, const EntrySnapshot&) = default;
};

enum class EditOutcome : std::uint8_t { kWritten, kChanged };

// Under the lock: kChanged, writing nothing, unless the entry's file is still the one of the
// snapshot (or still absent); then write_entry without a write record, and kWritten.
Result<EditOutcome, StoreError> run_locked_entry_edit(const VaultStore& store,
                                                      std::string_view name, const Entry& entry,
                                                      const EntrySnapshot& snapshot,
                                                      const crypto::IdentityList& identity,
                                                      std::string_view now,
                                                      const WriteServices& services = {});

// create_entry under the lock, for the migration of configuration secrets into the vault.
Result<void, StoreError> lock_vault_for_config_migration(const VaultStore& store,
                                                         std::string_view name, const Entry& entry,
                                                         const crypto::IdentityList& identity,
                                                         const WriteServices& services = {});

// remove_entry under the lock.
Result<void, StoreError> remove_entry_locked(const VaultStore& store, std::string_view name,
                                             const crypto::IdentityList& identity,
                                             const WriteServices& services = {});

}  // namespace quillbox::store
