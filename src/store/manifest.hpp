// "manifest.age": the encrypted list of a vault's entry files (manifest_json.hpp has the record).
//
// Every entry write and removal records itself here as a side effect. The updates are best
// effort: the entry operation has already succeeded, so a failed update is dropped and the drift
// shows at the next verification or is repaired by a rebuild from the entry files. In a
// pseudonymized vault the manifest is the only list of logical names besides the encrypted entry
// files themselves, and searching by name depends on it.
//
// The manifest is sealed to the same recipients as the entries and replaced atomically; reading
// it holds a read admission, like an entry decryption.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/result.hpp"
#include "crypto/age/identities.hpp"
#include "store/manifest_json.hpp"
#include "store/read_budget.hpp"
#include "store/store_error.hpp"

namespace quillbox::store {

class VaultStore;

inline constexpr std::string_view kManifestFileName = "manifest.age";
inline constexpr std::uint64_t kManifestFileLimit = 16777216;

// Whether the error is the missing-manifest case of read_manifest (ReadFailed, not found).
bool is_manifest_missing(const StoreError& error);

// The stored manifest. Missing: ReadFailed with the system's not-found error. Undecryptable:
// InvalidCiphertext; a plaintext over 16 MiB: ResourceLimit; unreadable text: InvalidConfig with
// the reader's message and position.
Result<Manifest, StoreError> read_manifest(const VaultStore& store,
                                           const crypto::IdentityList& identity);

struct SealedManifest {
  Manifest manifest;  // as it will be stored: version 0 made 1, updated set to now
  Bytes ciphertext;
};

// Seals the manifest to the vault's recipients; writes nothing. More than 100000 entries is
// InvalidConfig "manifest entry count exceeds limit"; a ciphertext over 16 MiB FileTooLarge.
Result<SealedManifest, StoreError> seal_manifest(const VaultStore& store, const Manifest& manifest,
                                                 const crypto::IdentityList& identity,
                                                 const SessionClock& clock = system_clock());

// seal_manifest, then replaces "manifest.age" atomically. The manifest as stored.
Result<Manifest, StoreError> write_manifest(const VaultStore& store, const Manifest& manifest,
                                            const crypto::IdentityList& identity,
                                            const SessionClock& clock = system_clock());

// Records that the entry now has these file bytes (generation + 1). Creates the manifest when
// there is none (generation 1).
Result<void, StoreError> record_manifest_write(const VaultStore& store, std::string_view name,
                                               ByteView ciphertext,
                                               const crypto::IdentityList& identity,
                                               const SessionClock& clock = system_clock());

// Records that the entry is gone (generation + 1, also when it was not listed). Never creates a
// manifest.
Result<void, StoreError> record_manifest_removal(const VaultStore& store, std::string_view name,
                                                 const crypto::IdentityList& identity,
                                                 const SessionClock& clock = system_clock());

// A new manifest (generation 1) from the entry files under "entries/", written over the old
// one. pseudonymized: each file is decrypted for its logical name, which must be the name the
// file is stored under ("pseudonymized entry does not match its logical name" otherwise);
// otherwise the names come from the paths and each file is only hashed. The first failure ends
// the rebuild and leaves the old manifest as it was.
Result<Manifest, StoreError> rebuild_manifest(const VaultStore& store,
                                              const crypto::IdentityList& identity,
                                              SharedReadBudget& budget, bool pseudonymized,
                                              const SessionClock& clock = system_clock());

// "verify --rebuild": rebuild_manifest in the vault's own layout under the vault lock.
Result<Manifest, StoreError> lock_vault_for_verify(const VaultStore& store,
                                                   const crypto::IdentityList& identity,
                                                   const SessionClock& clock = system_clock());

// A plain-layout rebuild under the vault lock; every failure is dropped.
void rebuild_manifest_locked(const VaultStore& store, const crypto::IdentityList& identity,
                             const SessionClock& clock = system_clock());

// The storage path of every name of the manifest in name order; names without one are skipped.
std::vector<std::string> manifest_storage_paths(const VaultStore& store, const Manifest& manifest,
                                                const crypto::IdentityList& identity);

// For a plain vault being opened: rebuilds a manifest that is missing, older than the
// configuration's manifest_generation, or blind to an entry file under "entries/". Every failure
// is dropped; a manifest that cannot be read is left for an explicit rebuild.
void ensure_manifest_current(const VaultStore& store, const crypto::IdentityList& identity,
                             const SessionClock& clock = system_clock());

}  // namespace quillbox::store
