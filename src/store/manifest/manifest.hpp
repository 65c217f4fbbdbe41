// "manifest.age": the encrypted list of a vault's entry files (manifest_json.hpp has the record).
//
// Every entry write and removal records itself here, staged before the entry file changes (see
// stage_manifest_update). In a pseudonymized vault the manifest is the only list of logical names
// besides the encrypted entry files themselves, and searching by name depends on it.
//
// The manifest is sealed to the same recipients as the entries and replaced atomically; reading
// it holds a read admission, like an entry decryption.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/age/identities.hpp"
#include "store/manifest/manifest_json.hpp"
#include "store/store_error.hpp"
#include "store/vault/read_budget.hpp"

namespace quillbox::store {

class VaultStore;

inline constexpr std::string_view kManifestFileName = "manifest.age";
inline constexpr std::string_view kStagedManifestFileName = ".manifest.pending";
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

// One entry change as the manifest records it: the entry's new file bytes, or its removal.
struct ManifestChange {
  std::string_view name;
  std::optional<ByteView> record;  // nothing: removed
};

struct StagedManifest {
  bool staged = false;  // ".manifest.pending" holds the next manifest
  // The stored manifest could not be read, so nothing was staged; the change may go ahead and
  // leave the manifest to a rebuild.
  std::optional<StoreError> unreadable;
};

// An entry change and its manifest update are made crash-consistent by staging: the next
// manifest (generation + 1) is sealed into ".manifest.pending" before the entry file changes,
// and renamed over "manifest.age" after. A staged manifest left by a crash is settled under the
// vault lock: committed when the stored manifest is its predecessor and every name where the two
// differ has its entry file as staged (the change happened), else discarded. A change the
// program did not stage therefore still shows as tampering. The caller holds the vault lock.
//
// Settles a leftover first, then stages the change. A missing manifest is created (generation 1)
// for a write; for a removal nothing is staged. A failure to write the staged file is an error,
// and the entry must then not be changed.
Result<StagedManifest, StoreError> stage_manifest_update(
    const VaultStore& store, const ManifestChange& change, const crypto::IdentityList& identity,
    const SessionClock& clock = system_clock());

// The same for the changes of a batch (entry_batch.hpp), applied in order as one generation. A
// batch interrupted between its entry files is settled name by name: each name where the staged
// and the stored manifest differ must have its file as staged or as stored, and the manifest
// then records each file as it is.
Result<StagedManifest, StoreError> stage_manifest_update(
    const VaultStore& store, std::span<const ManifestChange> changes,
    const crypto::IdentityList& identity, const SessionClock& clock = system_clock());

// The stored manifest read and opened for the next update, so that a writer can have it read
// on another thread while it prepares its entries; the caller holds the vault lock from the
// read to the update. Nothing is read while a staged update is left: the update settles it
// first and reads after.
struct ManifestForUpdate {
  bool read = false;
  Result<void, StoreError> opened;  // the read's outcome; a missing manifest is one to create
  SecretBytes file;
  SecretBytes text;
};
ManifestForUpdate read_manifest_for_update(const VaultStore& store,
                                           const crypto::IdentityList& identity);

// stage_manifest_update over a manifest read ahead (or, when `read` holds nothing, read here).
Result<StagedManifest, StoreError> stage_manifest_update(const VaultStore& store,
                                                         std::span<const ManifestChange> changes,
                                                         const crypto::IdentityList& identity,
                                                         const SessionClock& clock,
                                                         ManifestForUpdate read);

// After the entry change: the staged manifest becomes "manifest.age". On failure the staged
// file stays, and the next settling commits it.
Result<void, StoreError> commit_staged_manifest(const VaultStore& store);

// After a failed entry change: removes the staged manifest, best effort.
void discard_staged_manifest(const VaultStore& store);

// Commits or discards a staged manifest left by an interrupted change; nothing when none is
// there. The caller holds the vault lock.
Result<void, StoreError> settle_staged_manifest(const VaultStore& store,
                                                const crypto::IdentityList& identity);

// settle_staged_manifest under the vault lock, taken only when a staged manifest is present.
Result<void, StoreError> settle_staged_manifest_locked(const VaultStore& store,
                                                       const crypto::IdentityList& identity);

// A new manifest (generation 1) from the entry files under "entries/", written over the old
// one; a staged manifest is discarded. pseudonymized: each file is decrypted for its logical name,
// which must be the name the file is stored under ("pseudonymized entry does not match its logical
// name" otherwise); otherwise the names come from the paths and each file is only hashed. The first
// failure ends the rebuild and leaves the old manifest as it was.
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
