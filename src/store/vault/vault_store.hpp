// VaultStore: an open vault, and the read-only open.
//
// The store reaches the vault through a descriptor of its root, opened without following links
// and proven to be the directory whose path was examined, so every later operation addresses
// that directory even if the path is moved or replaced meanwhile. The open checks the root and
// its ancestors, requires "config.yaml" and "identity.age", reads the vault configuration and
// walks the whole tree once under fixed limits: a link anywhere beneath the root (outside
// ".git") fails the open. Nothing is cached between opens.
//
// This header also holds the root-level operations that work on a vault directory that is not
// open: checking and resolving a root path, the layout probes and the layout marker.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "store/store_error.hpp"
#include "store/vault/vault_config.hpp"

namespace quillbox::crypto {
class IdentityList;
}

namespace quillbox::store {

// What the open-time scan found outside "entries/".
enum class LegacyLayout : std::uint8_t {
  kClean = 0,       // no entry file outside "entries/"
  kLegacyOnly = 1,  // entry files outside "entries/" and none inside
  kMixed = 2,       // entry files in both places
};

// The device and inode numbers that identify a directory.
struct DirIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  friend bool operator==(const DirIdentity&, const DirIdentity&) = default;
};

// The text ReadFailed names when the status of an already acquired root cannot be read.
inline constexpr std::string_view kAcquiredVaultRoot = "<acquired vault root>";

// The layout marker's content: present when a file starts with these 25 bytes.
inline constexpr std::string_view kLayoutMarkerName = ".quillbox-layout";
inline constexpr std::string_view kLayoutMarkerContent = "pseudonymize_paths: true\n";

// What a caller that has just read "config.yaml" itself, or does not need the whole tree, tells
// the read-only open.
struct ReadOnlyOpenOptions {
  // That text, parsed instead of reading the file again.
  std::optional<std::string_view> config_text;
  // Only the top level of the root is listed when nothing there can hold an entry file of the
  // earlier layout; the whole tree is walked (and guarded) otherwise.
  bool light_scan = false;
};

// Entry files already read through a store, by their path beneath the root, and what the first
// decryption of each gave: the name lookup and the release of one value decrypt the file once.
struct EntryFileMemory {
  struct Plaintext {
    const crypto::IdentityList* identity = nullptr;  // the identities that decrypted it
    SecretBytes bytes;
  };
  std::mutex mutex;
  std::map<std::string, SecretBytes, std::less<>> files;
  std::map<std::string, Plaintext, std::less<>> plaintexts;
};

class VaultStore {
 public:
  // The canonical absolute path of the root.
  const std::string& root() const { return root_; }
  // The path as the caller gave it.
  const std::string& requested_root() const { return requested_root_; }
  const VaultConfig& config() const { return config_; }
  // The root directory descriptor; shared by every copy of the store, closed with the last.
  int root_fd() const { return root_dir_->get(); }
  // "recipients.txt" was a regular file at open.
  bool recipients_present() const { return recipients_present_; }
  LegacyLayout legacy_layout() const { return legacy_layout_; }
  // The file operations every operation on this store goes through.
  FileOps& ops() const { return *ops_; }

  // From now on each entry file is read once through this store and its copies, and later
  // reads get the same bytes (a name lookup, the approval and the release of one value agree by
  // construction). Only for a caller that changes no entry while it holds the store.
  void remember_entry_files() { entry_files_ = std::make_shared<EntryFileMemory>(); }
  EntryFileMemory* entry_file_memory() const { return entry_files_.get(); }

 private:
  friend Result<VaultStore, StoreError> open_vault_store_read_only(std::string_view, FileOps&,
                                                                   const ReadOnlyOpenOptions&);
  VaultStore() = default;

  std::string root_;
  std::string requested_root_;
  VaultConfig config_;
  std::shared_ptr<const UniqueFd> root_dir_;
  bool recipients_present_ = false;
  LegacyLayout legacy_layout_ = LegacyLayout::kClean;
  FileOps* ops_ = nullptr;
  std::shared_ptr<EntryFileMemory> entry_files_;
};

// The checks, the configuration and the scan; never writes and takes no lock. Every later
// operation on the store goes through ops, which must outlive the store and its copies.
Result<VaultStore, StoreError> open_vault_store_read_only(std::string_view root,
                                                          FileOps& ops = real_file_ops(),
                                                          const ReadOnlyOpenOptions& options = {});

// The bytes of a file directly beneath the root ("recipients.txt", "manifest.age"), at most
// 16 MiB. A missing file is ReadFailed with the system's not-found error (os_code ENOENT).
Result<SecretBytes, StoreError> read_root_file(const VaultStore& store, std::string_view name);

// A directory at path, not a link: its identity. Symlink, RootNotDirectory or ReadFailed.
Result<DirIdentity, StoreError> check_vault_root_dir(std::string_view path,
                                                     FileOps& ops = real_file_ops());
// The root opened as a directory without following a final link; RootNotDirectory, ReadFailed.
Result<UniqueFd, StoreError> open_vault_root_fd(std::string_view path,
                                                FileOps& ops = real_file_ops());
// The identity of an open root; ReadFailed naming kAcquiredVaultRoot.
Result<DirIdentity, StoreError> stat_acquired_root(int root, FileOps& ops = real_file_ops());
// Symlink when path is a symbolic link; ReadFailed when its status cannot be read.
Result<void, StoreError> check_path_not_symlink(std::string_view path,
                                                FileOps& ops = real_file_ops());
// As check_path_not_symlink, but a link owned by user 0 (system directories) is accepted.
Result<void, StoreError> check_file_not_symlink(std::string_view path,
                                                FileOps& ops = real_file_ops());
// Every ancestor of path, checked from the top: a link not owned by user 0 is Symlink (naming
// the prefix), ".." makes the path UnsafePath. A relative path starts at the current directory.
Result<void, StoreError> check_root_path_chain(std::string_view path,
                                               FileOps& ops = real_file_ops());
// The canonical path, resolved twice with the chain checked each time; RootChanged when the
// two answers differ.
Result<std::string, StoreError> resolve_vault_root(std::string_view path,
                                                   FileOps& ops = real_file_ops());

// Walks the vault tree under the fixed limits and tells where entry files lie.
Result<LegacyLayout, StoreError> scan_entries_dir(int root, std::string_view root_path,
                                                  FileOps& ops = real_file_ops());
// Clean when the top level of the root holds only files that are no entry files, "entries" and
// ".git"; otherwise (or when the listing fails) scan_entries_dir.
Result<LegacyLayout, StoreError> scan_top_level(int root, std::string_view root_path,
                                                FileOps& ops = real_file_ops());

// Which vault files a directory holds, for initialisation (which refuses an initialised
// directory) and restore. An empty "entries/" does not count.
struct VaultLayoutFiles {
  bool marker = false;  // ".quillbox-zell"
  bool identity = false;
  bool config = false;
  bool manifest = false;
  bool recipients = false;
  bool entries = false;
};
VaultLayoutFiles detect_vault_layout_files(std::string_view root, FileOps& ops = real_file_ops());

// Whether "entries/" holds at least one pseudonymized entry file.
Result<bool, StoreError> probe_vault_dir(std::string_view root, FileOps& ops = real_file_ops());

enum class LayoutMarkerState : std::uint8_t { kPresent, kNotPresent, kUnreadable };
// Store callers treat kUnreadable as kNotPresent.
LayoutMarkerState read_layout_marker(std::string_view root, FileOps& ops = real_file_ops());

}  // namespace quillbox::store
