// Proving that a freshly written backup restores to the vault it was made from: the archive is
// extracted into a private scratch directory with the restore's checks and limits, and the
// restored tree is compared with the vault file by file (digest, size, permission bits).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/file_ops.hpp"
#include "base/result.hpp"

namespace quillbox::sync {

struct SnapshotEntry {
  std::optional<std::string> digest;  // SHA-256 hex for a file; none for a directory
  std::uint64_t size = 0;
  std::uint32_t mode = 0;  // permission bits
  friend bool operator==(const SnapshotEntry&, const SnapshotEntry&) = default;
};
using TreeSnapshot = std::map<std::string, SnapshotEntry>;

// The number of regular files in the vault, or the text of the first failure or difference.
Result<std::uint64_t, std::string> verify_backup_by_restore(const std::string& vault_path,
                                                            const std::string& archive_path,
                                                            const std::string& backup_dir,
                                                            FileOps& ops = real_file_ops());
// Every directory and regular file beneath root (links skipped), keyed by relative path.
Result<TreeSnapshot, std::string> snapshot_vault_tree(const std::string& root,
                                                      FileOps& ops = real_file_ops());
Result<void, std::string> compare_restored_tree(const TreeSnapshot& vault,
                                                const TreeSnapshot& restored);

}  // namespace quillbox::sync
