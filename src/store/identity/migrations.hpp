// The migrations that move entry files between the layouts the store reads.
//
// - Legacy: the earliest vaults kept entry files directly at the vault root ("github.age"); every
//   normal open moves them under "entries/" and then writes the empty marker
//   ".quillbox-migrated", so the move happens once per vault.
// - Pseudonymization: moves every entry file from its plain path ("entries/work/aws.age") or the
//   root to its pseudonymized path ("entries/3f/3f...e1.age"), then turns on pseudonymize_paths.
//
// Both are ordered for crash safety: new files are created beside the old ones and never over a
// file they did not make, the manifest is replaced next, old files are removed after it, and the
// markers and the configuration come last. A run stopped anywhere is finished by the next one.
// The pseudonymization also leaves an intent marker for its whole run, so that commands opened
// on a half-moved vault (plain configuration, some files already under pseudonyms) can say so
// and name the command that finishes it.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "crypto/age/identities.hpp"
#include "store/store_error.hpp"

namespace quillbox::store {

class VaultStore;

inline constexpr std::string_view kLegacyMigratedName = ".quillbox-migrated";
// Present from before the pseudonymization changes its first file until it has finished.
inline constexpr std::string_view kPseudonymizePendingName = ".quillbox-pseudonymize.pending";

// Moves entry files at the root under "entries/" (an existing target wins, the root file stays),
// then writes ".quillbox-migrated". Takes no lock; runs the data-safety gate before the first
// move. RootChanged when the root path no longer names the directory the store holds.
Result<void, StoreError> migrate_legacy_entries(const VaultStore& store);

struct PseudonymizeReport {
  std::uint64_t manifest_entries = 0;  // names in the manifest afterwards
  std::uint64_t moved = 0;             // entries given a new file
};

// Moves every entry to its pseudonymized path; the caller holds the vault lock. Each moved entry
// is written as a new version (a write record, its "path" set to its logical name) sealed to the
// identity's own recipient. A name must be recoverable for every file: from the file's own "path"
// when it already lies at its pseudonymized path, else from its plain path, checked against the
// old manifest. A pseudonymized file an interrupted run left behind for the same name is taken
// over and rewritten from the plain file, which is still the current one; one that an
// interrupted run left for an entry deleted or renamed since is removed.
Result<PseudonymizeReport, StoreError> migrate_pseudonymize_paths(
    const VaultStore& store, const crypto::IdentityList& identity,
    const SessionClock& clock = system_clock());

// Whether a pseudonymization was stopped before it finished (its intent marker is there); a
// failure to look counts as no.
bool pseudonymize_interrupted(const VaultStore& store);

}  // namespace quillbox::store
