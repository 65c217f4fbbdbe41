// Atomic file writes inside a vault directory: a reader or a crash sees the old file or the new
// one, never a part of either. A writer fills a temporary file beside the target, syncs it and
// renames (or links) it into place, then syncs the directory; the temporary name is always
// removed afterwards, so an interrupted write leaves the old bytes and nothing else.
//
// Temporary names are "." + target name + ".tmp-" + process id + "-" + a process-wide counter;
// they never end in ".age", so a crash's leftovers are never read as entries.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/file_ops.hpp"
#include "base/files.hpp"
#include "base/result.hpp"
#include "store/store_error.hpp"

namespace quillbox::store {

// Whether the name is one of the temporary names above (or write_file_atomic_by_path's, which
// add "-" and 16 hexadecimal digits).
bool is_temporary_file_name(std::string_view name);

// Removes the temporary files in dir that a writer left behind when it died: those whose process
// is gone. Each removal is best effort; a name that cannot be removed stays for a later try.
void remove_stale_temporary_files(int dir, FileOps& ops = real_file_ops());
// The same for one target's temporaries only ("." + target + ".tmp-..."): for a folder that is not
// the vault's, where other files are none of this program's business.
void remove_stale_temporary_files_of(int dir, std::string_view target,
                                     FileOps& ops = real_file_ops());

// Replaces the file named by path's last component inside dir (the whole path is used in
// messages). A target that is a link or not a regular file is refused, before and again right
// before the rename. With published_counts, a failure after the rename still counts as success:
// the new content is in place.
Result<void, StoreError> write_store_file_atomic(std::string_view path, ByteView data, int dir,
                                                 bool published_counts,
                                                 FileOps& ops = real_file_ops());

// A replacement in two steps, for a writer of several files that fills them while it does other
// work and syncs each directory once. prepare_store_file checks the target, then writes and
// syncs a temporary file beside it; publish_prepared_file checks the target again and renames
// the temporary file over it, leaving the directory's sync to the caller. A prepared file that
// is never published removes its temporary file when it goes.
class PreparedFile {
 public:
  PreparedFile(PreparedFile&& other) noexcept;
  PreparedFile& operator=(PreparedFile&&) = delete;
  PreparedFile(const PreparedFile&) = delete;
  PreparedFile& operator=(const PreparedFile&) = delete;
  ~PreparedFile();

 private:
  friend Result<PreparedFile, StoreError> prepare_store_file(std::string_view, ByteView, int,
                                                             FileOps&);
  friend Result<void, StoreError> publish_prepared_file(PreparedFile&);
  PreparedFile(int dir, std::string_view path, std::string name, std::string temp, FileOps& ops)
      : dir_(dir), path_(path), name_(std::move(name)), temp_(std::move(temp)), ops_(&ops) {}

  int dir_;
  std::string path_;
  std::string name_;
  std::string temp_;
  FileOps* ops_;
  bool pending_ = true;  // the temporary file is still there
};

Result<PreparedFile, StoreError> prepare_store_file(std::string_view path, ByteView data, int dir,
                                                    FileOps& ops = real_file_ops());
Result<void, StoreError> publish_prepared_file(PreparedFile& file);

// Nothing or a regular file named by path's last component in dir: fine. A link: Symlink; any
// other object: NotRegularFile; a failure to look: WriteFailed.
Result<void, StoreError> check_replace_target(int dir, std::string_view path,
                                              FileOps& ops = real_file_ops());

// Creates a file that must not exist yet, publishing it by a hard link so that an existing file
// is never replaced: an existing target is InvalidConfig "entry replacement is not part of the
// new-entry slice" and stays as it was.
Result<void, StoreError> create_entry_file(std::string_view path, ByteView data, int dir,
                                           FileOps& ops = real_file_ops());

// Replaces a file opened by path rather than through a vault root descriptor, syncing the file
// and then its directory, so that a reported success survives a crash.
Result<void, IoError> write_file_atomic_by_path(std::string_view path, ByteView data,
                                                FileOps& ops = real_file_ops());

}  // namespace quillbox::store
