// Turning a vault directory into a backup archive: a gzip-compressed GNU tar stream of the
// members that the selection admits and, when configuration or agent tokens are included, a
// sidecar manifest "<archive>.manifest.json". Configuration and token members are archived only
// as the user approved them: their bytes are the ones read after the approval, and a member that
// changed, appeared or disappeared since then fails the write.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_ops.hpp"
#include "base/result.hpp"

namespace quillbox::sync {

inline constexpr std::string_view kClassVault = "vault";
inline constexpr std::string_view kClassConfig = "config";
inline constexpr std::string_view kClassAgentTokens = "agent-tokens";

// Modification times in nanoseconds need more than 64 bits past the year 2262.
__extension__ typedef __int128 MtimeNs;

struct BackupSelection {
  bool everything = false;  // every directory and regular file, whatever its class
  bool include_config = false;
  bool include_secrets = false;
};

// A member the user approved, with its status then and the bytes read after the approval.
struct ApprovedBackupMember {
  MtimeNs mtime_ns = 0;
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t mode = 0;  // with the file-type bits
  std::string name;        // normalised
  std::string data;
};

struct BackupWriteResult {
  std::string archive_path;
  std::vector<std::string> classes;
  std::vector<std::string> members;  // archive order, directories included
  std::optional<std::string> manifest_path;
};

// "\" read as "/", leading "./" pairs and then leading "/" removed; not-UTF-8 bytes as U+FFFD.
std::string normalize_member_name(std::string_view relative);
std::string_view backup_member_class(std::string_view name);
// "vault" first, then "config" and "agent-tokens" when such members are present.
std::vector<std::string> backup_classes_present(const std::vector<std::string>& members);
std::vector<std::string> backup_class_members(const BackupWriteResult& result,
                                              std::string_view cls);
// Whether a path is vault content: the vault directory itself, "entries", "templates" and
// "versions" with everything below, the layout marker, the identity, the manifest, entry files
// and "recipients.txt", never a deny-listed path.
bool is_vault_member_path(std::string_view relative);

bool may_archive_member(const BackupSelection& selection, std::string_view relative);
bool may_descend_backup_dir(const BackupSelection& selection, std::string_view relative);
std::optional<std::string_view> flagged_member_class(const BackupSelection& selection,
                                                     std::string_view relative);

// The archive path with ".tar.gz" appended unless it already ends so (and is longer than that).
std::string backup_archive_path(std::string_view path);

// Writes the archive to exactly archive_path, through a private temporary sibling renamed over
// it, so that a failure or a kill leaves an earlier file there whole; a link or a non-regular
// file at archive_path is refused. The member names in archive order, or the error text.
Result<std::vector<std::string>, std::string> write_backup_archive(
    std::string_view vault_root, std::string_view archive_path, bool exclude_git,
    const BackupSelection& selection, std::vector<ApprovedBackupMember> approved,
    FileOps& ops = real_file_ops());

// The backup command's and the migrations' entry: the archive at backup_archive_path and, with
// configuration or secrets included (and not everything), the manifest beside it.
// The status of a file as the approval records it.
MtimeNs mtime_ns_of(const struct stat& st);

Result<BackupWriteResult, std::string> write_backup_manifest(
    std::string_view vault_root, std::string_view archive_path, bool exclude_git,
    const BackupSelection& selection, std::vector<ApprovedBackupMember> approved,
    FileOps& ops = real_file_ops());

}  // namespace quillbox::sync
