// Writing the members of a checked archive beneath a root: each regular member goes into a
// private temporary file beside its destination (or is only hashed) and is then moved into
// place; directories are made without following links. Every file is opened through directory
// descriptors walked from the root without following links, so no member name and no link in the
// destination tree can send a write outside the root.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "sync/archive/archive.hpp"
#include "sync/archive/gotar.hpp"

namespace quillbox::sync {

struct MemberCopy {
  std::uint64_t count = 0;
  std::string sha256;  // lower-case hex
};

// Copies the member's data (at most limit bytes) to fd through a 32 KiB buffer, hashing it.
Result<MemberCopy, StreamError> extract_member_with_sha256(GoTarReader& reader, std::uint64_t limit,
                                                           int fd, FileOps& ops = real_file_ops());
Result<MemberCopy, StreamError> sha256_of_member(GoTarReader& reader, std::uint64_t limit);
ArchiveError new_write_eof_error();

struct RestoreTempFile {
  UniqueFd fd;
  std::string path;  // absolute
};
// ".quillbox-restore-" and 16 random hex digits in dir, created exclusively with mode 0600.
Result<RestoreTempFile, StreamError> create_restore_temp_file(const std::string& dir,
                                                              FileOps& ops = real_file_ops());
// Whether fd is a regular file with this device and inode; false when its status is unreadable.
bool same_regular_file_identity(dev_t device, ino_t inode, int fd, FileOps& ops = real_file_ops());
Result<void, ArchiveError> create_restore_vault_dir(const std::string& path,
                                                    FileOps& ops = real_file_ops());

// How one extraction pass treats members.
struct ExtractOptions {
  // Restore replaces existing files; the verification's fresh tree refuses a second member of
  // one name.
  bool replace_existing = true;
  // Members for which this is true are hashed, not written, and listed as skipped.
  std::function<bool(std::string_view)> skip;
  // Where no temporary file can be made beside an existing file, write that file in place. Off
  // for a staged copy, whose existing files are links to the files of the tree it replaces.
  bool write_in_place_when_denied = true;
  // Sync each written file before it takes its name.
  bool sync_files = false;
};

struct ExtractReport {
  std::vector<std::string> restored;
  std::vector<std::string> skipped;
};

// Reads the archive once more from its start (gzip header, member scan, a fresh descriptor) and
// writes its members beneath root, which must exist. The first failure ends the pass; members
// written so far stay.
Result<ExtractReport, ArchiveError> extract_archive_members(int archive, std::string_view display,
                                                            const std::string& root,
                                                            const ExtractOptions& options,
                                                            FileOps& ops = real_file_ops());

}  // namespace quillbox::sync
