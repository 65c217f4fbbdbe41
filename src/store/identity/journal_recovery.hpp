// Finishing or undoing an interrupted re-encryption from its journal (reencrypt_journal.hpp).
//
// Every entry file ends up holding either its new or its previous ciphertext, never neither: a
// record whose new ciphertext is in place keeps it, a missing target gets its previous ciphertext
// back from the backup, and a target that matches neither the journal nor a backup is refused
// rather than guessed at. Then the manifest is brought in line with the entry files; only once
// that worked are the temporary files, the backups and the journal removed. If the manifest
// cannot be brought in line, the previous files are put back from their backups and the previous
// manifest restored. Each step is ordered so that a crash at any point leaves a state the next
// replay settles the same way.
#pragma once

#include <string_view>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "crypto/age/identities.hpp"
#include "store/store_error.hpp"
#include "store/vault/read_budget.hpp"

namespace quillbox::store {

class VaultStore;

// Whether ".reencrypt.journal" is present (no link followed): a re-encryption is pending.
Result<bool, StoreError> journal_exists(const VaultStore& store);

// With a pending journal: takes the vault lock (with its data-safety check), replays, releases.
// Without one: nothing. The identity only rebuilds the manifest.
Result<void, StoreError> recover_reencryption_locked(const VaultStore& store,
                                                     const crypto::IdentityList& identity,
                                                     const SessionClock& clock = system_clock());

// The replay itself; the caller holds the vault lock. A journal another process already settled
// is success.
Result<void, StoreError> replay_reencrypt_journal(const VaultStore& store,
                                                  const crypto::IdentityList& identity,
                                                  const SessionClock& clock = system_clock());

// Whether the file at the relative path exists and its SHA-256 is the hex digest (either case).
Result<bool, StoreError> target_matches_digest(const VaultStore& store, std::string_view relative,
                                               std::string_view digest, SharedReadBudget& budget);

}  // namespace quillbox::store
