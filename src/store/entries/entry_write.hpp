// Writing and removing entries. Callers hold the vault lock (vault_lock.hpp); nothing here takes
// it. Every change passes the data-safety gate first.
//
// Each change first removes the temporary files of killed writers from the vault root and the
// entry's directory (atomic_write.hpp). A write checks the name, collects the recipients, updates
// the metadata, checks the structure limits and encrypts before it touches the disk, so any of
// those failures leaves the vault as it was. The manifest's update is staged next (manifest.hpp),
// and a failure to stage it fails the change with the vault as it was; the file is then replaced
// atomically at its storage path (never at the earlier layout's root location), and last the staged
// manifest is committed. A failed commit fails the change, although the entry file has changed: the
// staged manifest stays for the next open to commit. A manifest that cannot be read takes no update
// and does not fail the change; in a pseudonymized vault, where searching by name reads the
// manifest, that is reported as a warning that names the repair.
#pragma once

#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/age/identities.hpp"
#include "store/entries/entry.hpp"
#include "store/manifest/manifest.hpp"
#include "store/store_error.hpp"
#include "store/store_warnings.hpp"
#include "store/vault/atomic_write.hpp"
#include "store/vault/read_budget.hpp"

namespace quillbox::store {

class VaultStore;

// What the write operations use besides the store's file operations.
struct WriteServices {
  const SessionClock* clock = &system_clock();  // manifest times; create_entry's entry times
  WarningSink* warnings = &stderr_warnings();
};

// Stores the entry at its storage path. now (RFC 3339) becomes its updated time; the record, if
// any, is appended to its write history.
Result<void, StoreError> write_entry(const VaultStore& store, std::string_view name,
                                     const Entry& entry, const crypto::IdentityList& identity,
                                     std::string_view now,
                                     const std::optional<WriteRecord>& record = std::nullopt,
                                     const WriteServices& services = {});

// Many entry writes under one vault lock with one manifest update. write() does what write_entry
// does before it touches the disk (checks, preparation, sealing) and keeps the sealed file in
// memory; flush() then stages one manifest update for every name, replaces the files in the order
// their names were first written (several at a time in a large batch), and commits the manifest.
// flush() runs once. A name written twice is stored once,
// with its last bytes. When a file cannot be replaced, the manifest is settled to record the files
// already replaced and the failure is returned; a crash in between is settled the same way by the
// next open (manifest.hpp). write_entry is a batch of one. The caller holds the vault lock.
class EntryBatch {
 public:
  // The store and the identity are borrowed and must outlive the batch.
  EntryBatch(const VaultStore& store, const crypto::IdentityList& identity,
             const WriteServices& services = {})
      : store_(store), identity_(identity), services_(services) {}
  EntryBatch(const EntryBatch&) = delete;
  EntryBatch& operator=(const EntryBatch&) = delete;

  // The entry as a read after flush would find it: the batch's last write of the name (as
  // prepared for storing), else load_entry's result.
  Result<Entry, StoreError> load(std::string_view name, SharedReadBudget& budget) const;
  bool holds(std::string_view name) const { return index_.contains(name); }

  // write_entry's arguments; nothing is written until flush.
  Result<void, StoreError> write(std::string_view name, const Entry& entry, std::string_view now,
                                 const std::optional<WriteRecord>& record = std::nullopt);
  Result<void, StoreError> flush();
  // Has the stored manifest read and opened on a thread of its own while the entries are
  // loaded and sealed; flush stages its update over that read.
  void read_manifest_ahead();

  // Whether flush replaced the name's file, and the vault-relative paths of the files it replaced.
  bool stored(std::string_view name) const;
  std::vector<std::string> stored_files() const;

 private:
  struct Pending {
    std::string name;
    std::string path;
    Entry entry;
    SecretBytes ciphertext;
  };

  Result<void, StoreError> prepare_files(const std::vector<int>& dir_of,
                                         std::vector<std::optional<PreparedFile>>& out,
                                         const std::function<void()>& alongside);
  Result<void, StoreError> publish_files(const std::vector<int>& dir_of,
                                         std::vector<std::optional<PreparedFile>>& files);

  const VaultStore& store_;
  const crypto::IdentityList& identity_;
  WriteServices services_;
  std::optional<std::vector<crypto::Recipient>> recipients_;
  std::vector<Pending> pending_;
  std::map<std::string, std::size_t, std::less<>> index_;
  bool flushed_ = false;
  std::vector<std::uint8_t>
      replaced_;  // by position in pending_, once flushed (not bits: threads set them)
  // Last, so that it is waited for before the rest goes.
  std::future<ManifestForUpdate> manifest_ahead_;
};

// Stores a new entry, published by a link so that an existing file is never replaced: a file
// already there is InvalidConfig "entry replacement is not part of the new-entry slice". The
// entry's classification is raised to what its values look like.
Result<void, StoreError> create_entry(const VaultStore& store, std::string_view name,
                                      const Entry& entry, const crypto::IdentityList& identity,
                                      const WriteServices& services = {});

// Removes the entry's file: its storage path (without an identity, the plain one), else its
// root location in the earlier layout. EntryNotFound when neither holds a file. Only with an
// identity is the manifest updated.
Result<void, StoreError> remove_entry(const VaultStore& store, std::string_view name,
                                      const crypto::IdentityList* identity,
                                      const WriteServices& services = {});

// Whether the storage path holds a regular file (the root location is not consulted).
Result<bool, StoreError> entry_exists(const VaultStore& store, std::string_view name,
                                      const crypto::IdentityList& identity);

// The sealed entry file: structure limits, the entry text (wiped afterwards), encryption.
// A ciphertext over the 24 MiB read bound is ResourceLimit.
Result<SecretBytes, StoreError> encrypt_entry(std::string_view name, const Entry& entry,
                                              std::span<const crypto::Recipient> recipients);

// The data-safety gate for an open store: nothing when its marker is valid.
Result<void, StoreError> ensure_data_safety(const VaultStore& store);

// The parent directory of an absolute path beneath the root, missing directories made 0700.
Result<UniqueFd, StoreError> open_parent_dir_creating(const VaultStore& store,
                                                      std::string_view path);

// Removes the file at an absolute path beneath the root and syncs its directory: true, or false
// when there was none.
Result<bool, StoreError> remove_store_file(const VaultStore& store, std::string_view path);

}  // namespace quillbox::store
