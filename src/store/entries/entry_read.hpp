// Reading entries: where the file of a name may lie, reading and decrypting it, holding reads
// to what an approval saw, and listing the vault's entries.
//
// An entry is looked for first at its storage path under "entries/" and then, for the earlier
// layout, at the vault root ("work/aws.age"). Files are opened beneath the root descriptor without
// following links and read with a 24 MiB bound; every decryption holds a read admission; the
// plaintext is bounded to 16 MiB, measured against the entry structure limits and parsed. The
// ciphertext and plaintext buffers are wiped on every path.
//
// Approvals record an entry's fingerprint, the first 8 bytes of the SHA-256 of its file as
// stored (a little-endian number); a read against an approval fails with EntryChanged when the
// file is no longer the one approved.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "base/text_arena.hpp"
#include "crypto/age/identities.hpp"
#include "store/entries/entry.hpp"
#include "store/entries/entry_summaries.hpp"
#include "store/entries/entry_view.hpp"
#include "store/store_error.hpp"
#include "store/vault/read_budget.hpp"
#include "store/vault/vault_files.hpp"

namespace quillbox::store {

class VaultStore;

inline constexpr std::uint64_t kEntryNamesTextLimit = 8388608;

// One place where the file of an entry may lie.
struct EntryLocation {
  std::string path;         // the vault root joined with relative
  std::string relative;     // relative to the vault root
  std::string name;         // the logical name it stands for
  bool in_entries = false;  // under "entries/"; false for the earlier layout's root location

  friend bool operator==(const EntryLocation&, const EntryLocation&) = default;
};

using EntryFingerprint = std::uint64_t;

EntryFingerprint entry_fingerprint(ByteView ciphertext);

// One item of what an approval covered.
struct ApprovedEntry {
  // The logical name, or in a pseudonymized vault the file reference ("entries/3f/3f...e1.age").
  std::string name;
  bool absent = false;  // the entry did not exist when it was approved
  EntryFingerprint fingerprint = 0;
};

struct EntrySelector {
  enum class Kind : std::uint8_t { kByName, kByReference };
  Kind kind = Kind::kByName;
  std::string text;
};

struct FingerprintedEntry {
  EntryFingerprint fingerprint = 0;
  Entry entry;
};

struct FingerprintedView {
  EntryFingerprint fingerprint = 0;
  EntryView view;
};

// Locations

// The storage path first, then the root location of the earlier layout where it is allowed.
// Fails with validate_entry_name's error.
Result<std::vector<EntryLocation>, StoreError> entry_locations(
    const VaultStore& store, std::string_view name, const crypto::IdentityList& identity);

// The location an entry file reference names ("entries/" optional; "work/aws.age",
// "entries/3f/3f...e1.age"). InvalidEntryPath for anything that is not an entry file.
Result<EntryLocation, StoreError> entry_location_from_reference(const VaultStore& store,
                                                                std::string_view reference);

// Whether a regular file lies at the absolute path beneath the root: UnsafePath outside it,
// Symlink for a link, NotRegularFile for another object; a missing directory answers false.
Result<bool, StoreError> entry_file_exists(const VaultStore& store, std::string_view path);

// Raw reads: the stored bytes, no admission, no decryption.

// The bytes of the first location that holds a file; nothing when none does.
Result<std::optional<SecretBytes>, StoreError> read_entry_ciphertext(
    const VaultStore& store, std::string_view name, const crypto::IdentityList& identity);
// As read_entry_ciphertext; in a pseudonymized vault the argument is an entry file reference.
Result<std::optional<SecretBytes>, StoreError> read_entry_ciphertext_resolved(
    const VaultStore& store, std::string_view name_or_reference,
    const crypto::IdentityList& identity);
// One location's file under the entry-file bound, charged to the budget when one is given.
Result<SecretBytes, StoreError> read_location_file(const VaultStore& store,
                                                   const EntryLocation& location,
                                                   SharedReadBudget* budget);

// Entry reads

// Whether a failed read is a limit rather than a fault of the one entry (a resource limit, busy
// resources, a file too large, a structure limit other than a malformed "data"): reading on
// through the same budget would only repeat or amplify it, so the budget is exhausted and an
// operation over many entries stops instead of skipping the entry.
bool exhausts_budget(const StoreError& error);

// Decrypts (16 MiB plaintext bound), measures and parses one file's bytes, wiping them. A read
// that ran into a limit exhausts the budget, so every later read through it fails as well.
Result<Entry, StoreError> decrypt_entry(const EntryLocation& location,
                                        const crypto::IdentityList& identity,
                                        SharedReadBudget& budget, SecretBytes ciphertext);

// Admission, read, decrypt_entry.
Result<Entry, StoreError> read_location_admitted(const VaultStore& store,
                                                 const EntryLocation& location,
                                                 const crypto::IdentityList& identity,
                                                 SharedReadBudget& budget);

// read_location_admitted that fingerprints the file before decrypting it; with check, a
// fingerprint other than expected is EntryChanged naming the location's name.
Result<FingerprintedEntry, StoreError> read_location_expecting(const VaultStore& store,
                                                               const EntryLocation& location,
                                                               const crypto::IdentityList& identity,
                                                               SharedReadBudget& budget, bool check,
                                                               EntryFingerprint expected);

// The entry of the first location that holds a file; EntryNotFound when none does.
Result<Entry, StoreError> load_entry(const VaultStore& store, std::string_view name,
                                     const crypto::IdentityList& identity,
                                     SharedReadBudget& budget);

// load_entry through read_location_expecting. With check, an entry whose stored path is not
// the name (or is empty, read from under "entries/" in a pseudonymized vault) is EntryChanged.
Result<FingerprintedEntry, StoreError> read_entry_expecting_snapshot(
    const VaultStore& store, std::string_view name, const crypto::IdentityList& identity,
    SharedReadBudget& budget, bool check, EntryFingerprint expected);

// The selected entry held to the approved fingerprint. An entry not approved, approved as
// absent, gone or changed since is EntryChanged naming the selector's text.
Result<FingerprintedEntry, StoreError> read_entry_from_approved_set(
    const VaultStore& store, std::span<const ApprovedEntry> approved, const EntrySelector& selector,
    const crypto::IdentityList& identity, SharedReadBudget& budget);

// load_entry with a budget of its own, then entry_view; an empty path becomes the name.
Result<EntryView, StoreError> load_entry_view(const VaultStore& store, std::string_view name,
                                              const crypto::IdentityList& identity);
Result<FingerprintedView, StoreError> load_entry_view_with_fingerprint(
    const VaultStore& store, std::string_view name, const crypto::IdentityList& identity);

// A listing's read of one entry's view: load_entry's look-up, read and charge of the file (through
// the caller's directory cursor), then the view known summarises for exactly these bytes, else
// the decrypted entry's, whose summary is then handed back. The budget and the cursor must be the
// caller's alone while it runs.
struct SummarisedView {
  EntryView view;  // its path as stored (empty when the entry has none)
  std::optional<std::pair<std::string, EntrySummary>> learned;  // by path beneath the root
};
Result<SummarisedView, StoreError> load_entry_view_summarised(
    const VaultStore& store, std::string_view name, const crypto::IdentityList& identity,
    SharedReadBudget& budget, const EntrySummaries& known, VaultDirCursor& cursor);

// Listings

// Every entry file of the vault (under "entries/" and the earlier layout's ones at the root),
// sorted by name, then by path.
Result<std::vector<EntryLocation>, StoreError> list_entry_files(const VaultStore& store);

// The sorted, distinct logical names. A plain vault's names come from the file paths; a
// pseudonymized vault's files are each decrypted for the name inside (an entry without one is
// left out). More than 8 MiB of names is a resource limit.
Result<std::vector<std::string>, StoreError> list_entry_names(const VaultStore& store,
                                                              const crypto::IdentityList& identity,
                                                              SharedReadBudget& budget);

inline constexpr std::size_t kNoListedFile = ~std::size_t{0};

// list_entry_names with what the walk saw, for reads of the listed entries.
struct EntryListing {
  std::vector<std::string> names;
  // The paths beneath the root of every entry file walked; their texts are kept in paths.
  std::vector<std::string_view> files;
  TextArena paths;
  // Per file, its place among the entry files in the order the walk found them.
  std::vector<std::size_t> order;
  // Per name, the index in files of the regular file the walk found at the name's storage path;
  // kNoListedFile when it found none there (and in a pseudonymized vault).
  std::vector<std::size_t> stored_at;
};

// An entry file as the walk finds it, before the listing is complete.
struct ListedFile {
  std::size_t order = 0;      // as in EntryListing
  std::string_view relative;  // its path beneath the root
  std::string_view name;      // the name it stands for
  bool stored = false;        // it is at that name's storage path (never in a pseudonymized vault)
};
using ListedFileSink = std::function<void(const ListedFile&)>;

// The name a file at its storage path stands for ("entries/NAME.age"): its relative path without
// the folder and the suffix.
std::string_view stored_file_name(std::string_view relative);

// With sink, each entry file is handed to it as the walk finds it (on this thread), so that
// reading the files can start while the vault is still walked.
Result<EntryListing, StoreError> list_entries(const VaultStore& store,
                                              const crypto::IdentityList& identity,
                                              SharedReadBudget& budget,
                                              const ListedFileSink* sink = nullptr);

// A listing's raw read of the file the walk found at relative, a name's storage path: its bytes,
// through the caller's cursor and without admission (they are read for their digest alone).
// Nothing when the file no longer opens or reads there as a regular file of at most the entry
// file bound and of the size its status gave; the entry is then read as load_entry_view_summarised
// reads it, which names the failure. Nothing is charged to a budget.
std::optional<SecretBytes> read_listed_entry_file(const VaultStore& store,
                                                  std::string_view relative,
                                                  VaultDirCursor& cursor);
// The bytes of the file the walk found at relative, for their digest alone, in one read into
// buffer and without asking its status: the bytes the summaries know stand for the view they were
// made from, whatever the file is now, and any others are read again as above. Nothing when the
// file does not open or read there, or fills the buffer (a larger file is read as above).
std::optional<std::span<const std::uint8_t>> read_listed_entry_bytes(
    const VaultStore& store, std::string_view relative, VaultDirCursor& cursor,
    std::span<std::uint8_t> buffer);

// The view of the file read for name at relative (its storage path), decrypted under the read
// admission as load_entry_view_summarised decrypts it, with the summary learned from it.
Result<SummarisedView, StoreError> decrypt_listed_entry_file(
    const VaultStore& store, std::string_view name, std::string_view relative,
    const crypto::IdentityList& identity, SharedReadBudget& budget, SecretBytes ciphertext,
    const crypto::Sha256Digest& digest);

// The texts approvals name the vault's entries by: the names of a plain vault; the file
// references of a pseudonymized one (a root file whose name's storage path exists is left out).
Result<std::vector<std::string>, StoreError> list_entry_references(
    const VaultStore& store, const crypto::IdentityList& identity);

}  // namespace quillbox::store
