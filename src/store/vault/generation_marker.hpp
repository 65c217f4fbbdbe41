// The current-generation marker ".quillbox-zell" and the data-safety check behind it.
//
// The store never modifies a vault the earlier implementation created until a full backup of it
// exists. The marker is the proof: it records that this implementation created the vault
// ("zell-created") or that a pre-migration backup was taken ("go-vault-backup", with the
// backup's receipt). It carries a vault ID made from the root's path and inode, so a marker
// copied or restored into another directory does not count there, and a receipt is checked
// against the archive itself (size and SHA-256), so a moved or altered backup does not count
// either. The marker belongs to one machine: it is added to the repository's exclude list.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "store/store_error.hpp"

namespace quillbox::store {

inline constexpr std::string_view kMarkerName = ".quillbox-zell";
inline constexpr std::string_view kMarkerKindCreated = "zell-created";
inline constexpr std::string_view kMarkerKindBackup = "go-vault-backup";
// The check by path ignores a larger marker; the check through the root handle reads up to the
// store's usual 16 MiB.
inline constexpr std::uint64_t kMarkerPathLimit = 65536;

// What the pre-migration backup hook reports about the archive it published.
struct BackupReceipt {
  std::string path;    // used exactly as stored
  std::string sha256;  // 64 hexadecimal digits, either case
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;  // recorded, never compared

  friend bool operator==(const BackupReceipt&, const BackupReceipt&) = default;
};

struct Marker {
  std::string kind;
  std::string created_at;
  std::optional<std::string> vault_id;
  std::optional<BackupReceipt> backup;
  std::uint32_t schema = 1;

  friend bool operator==(const Marker&, const Marker&) = default;
};

// The marker's JSON: an object (members in any order, others ignored, a repeated member refused)
// or an array of schema, kind, created_at and optionally vault_id and backup. Nothing for
// anything else.
std::optional<Marker> parse_marker(std::string_view text);
// Two-space indented JSON, one member per line, then a line feed. Nothing when the backup path
// is not UTF-8.
std::optional<std::string> serialize_marker(const Marker& marker);

// SHA-256 over a fixed label, the root path and the root's inode (or "-" when unknown), as 64
// lower-case hexadecimal digits.
std::string compute_vault_id(std::string_view path, std::optional<std::uint64_t> inode);
// The ID of the directory a root path names: its canonical path (the path as given when it
// cannot be canonicalised) and the inode found there, links followed.
std::string vault_id_for_path(std::string_view root, FileOps& ops = real_file_ops());

// Whether the bytes are a valid marker for the vault ID: schema not 0, the ID equal byte for
// byte, and either "zell-created" without a backup or "go-vault-backup" whose receipt matches
// its archive. A receipt once verified is remembered for the process (path, size, modification
// time and digest), so the archive is hashed once.
bool marker_matches_vault(std::string_view bytes, std::string_view vault_id,
                          FileOps& ops = real_file_ops());

// A valid marker at the root path. The marker's status unreadable: ReadFailed; not a regular
// file (a link included): NotRegularFile; anything else wrong with it is only "not valid".
Result<bool, StoreError> marker_valid_at_path(std::string_view root,
                                              FileOps& ops = real_file_ops());
// A valid marker beneath an open root handle, for the path as given or for its canonical form
// when both name the handle's directory. RootChanged when the path no longer names it.
Result<bool, StoreError> marker_valid_at_root(int root, std::string_view root_path,
                                              FileOps& ops = real_file_ops());

// Replaces the marker (its vault ID set for the root) and adds it to the exclude list. A backup
// path that is not UTF-8: DataSafety "encode marker: path contains invalid UTF-8 characters".
Result<void, StoreError> write_data_safety_marker(std::string_view root, Marker marker,
                                                  FileOps& ops = real_file_ops());
// Writes a "zell-created" marker unless a valid one is there; for the commands that create a
// vault, right after creating it.
Result<void, StoreError> mark_vault_created(std::string_view root, FileOps& ops = real_file_ops(),
                                            const SessionClock& clock = system_clock());
// Adds "/.quillbox-zell" to .git/info/exclude below the root once; every failure is ignored.
void add_git_info_exclude(std::string_view root, FileOps& ops = real_file_ops());

// Any of "identity.age", "config.yaml", "entries", "manifest.age", "recipients.txt" present,
// of whatever kind (links included).
bool vault_has_existing_files(std::string_view root, FileOps& ops = real_file_ops());
// The clock's time as RFC 3339 in UTC; "1970-01-01T00:00:00Z" when it cannot be written.
std::string marker_timestamp(const SessionClock& clock = system_clock());

// The pre-migration backup hook: writes a complete, verified backup of the vault at the root
// outside the vault and returns its receipt only once the archive is in its final place, or an
// error text. It must not modify the vault; the store's gates pass on its thread while it runs.
using PreMigrationBackupHook = std::function<Result<BackupReceipt, std::string>(std::string_view)>;

// Installs the process-wide hook (the first installation wins; later ones are dropped) and, in
// the file-write gate slot of the shared file helpers, a gate that runs gate_enclosing_vault.
void install_pre_migration_backup_hook(PreMigrationBackupHook hook);
bool pre_migration_backup_hook_installed();

// Whether this thread is running the backup hook or writing its marker.
bool in_pre_migration_backup();

// The data-safety check that runs while the vault lock is held: passes with a valid marker or
// without vault files; otherwise takes a backup through the hook and writes a "go-vault-backup"
// marker, or refuses with DataSafety when no hook is installed or the backup fails.
Result<void, StoreError> check_data_safety_marker(int root, std::string_view root_path,
                                                  FileOps& ops = real_file_ops(),
                                                  const SessionClock& clock = system_clock());

}  // namespace quillbox::store
