// Safe file access beneath the vault root.
//
// The store never opens a vault file by its full path: it holds a descriptor of the vault root
// and walks down one directory at a time with O_NOFOLLOW, so a symbolic link planted anywhere
// beneath the root is refused rather than followed out of the vault. Relative paths may hold
// only ordinary components ("." is skipped); a root or ".." makes them unsafe. Every failure is
// a StoreError naming the display path, the vault root joined with the relative path.
//
// Every operation takes the FileOps to use last.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file_ops.hpp"
#include "base/files.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "store/store_error.hpp"
#include "store/vault/read_budget.hpp"

namespace quillbox::store {

// Limits for configuration, markers and other store files.
inline constexpr std::uint64_t kStoreFileLimit = 16777216;
// Limits for entry files and the manifest.
inline constexpr std::uint64_t kEntryFileLimit = 25165824;

// One component of a path, the way the system's path type splits it: repeated "/" and "."
// after the start disappear; a leading "." stays as kCurrent.
struct PathComponent {
  enum class Kind { kRoot, kCurrent, kParent, kNormal };
  Kind kind;
  std::string_view text;
};
std::vector<PathComponent> path_components(std::string_view path);

// path_components one at a time, without building the list.
class PathComponentReader {
 public:
  explicit PathComponentReader(std::string_view path);
  std::optional<PathComponent> next();

 private:
  std::string_view path_;
  std::size_t pos_ = 0;
  bool any_ = false;     // a component was given
  bool first_ = true;    // no non-empty part was seen yet
  bool rooted_ = false;  // the root is still to give
};

// Opens a path relative to the current directory with O_NOFOLLOW on its last component (and
// O_DIRECTORY when directory is set). ".." anywhere is the error "unsafe path"; a path with no
// ordinary component ("", "/", ".") is "empty path".
Result<UniqueFd, IoError> open_safe_dir(std::string_view path, bool directory,
                                        FileOps& ops = real_file_ops());
// open_safe_dir as a directory; nothing when the path does not exist, else ReadFailed.
Result<std::optional<UniqueFd>, StoreError> open_safe_dir_if_exists(std::string_view path,
                                                                    FileOps& ops = real_file_ops());

// UnsafePath (the relative path as text) for a root, ".." or any other unusual component.
Result<void, StoreError> validate_relative_vault_path(std::string_view relative);

// The directory at relative beneath root, reached one no-follow step at a time. With create,
// missing directories are made with mode 0700 and their parent synced. A link on the way is
// Symlink; an empty relative path gives a duplicate of root (root itself is never closed).
Result<UniqueFd, StoreError> open_dir_beneath(int root, std::string_view relative,
                                              std::string_view display, bool create,
                                              FileOps& ops = real_file_ops());

// Opens the file at relative for reading (no-follow, non-blocking, so a FIFO cannot hang it).
// A link as the last component is ReadFailed with the system's link error.
Result<UniqueFd, StoreError> open_vault_file_at(int root, std::string_view relative,
                                                std::string_view display,
                                                FileOps& ops = real_file_ops());

// Whether a regular file named by display's last component is in dir: true; nothing there:
// false; a link: Symlink; another kind of object: NotRegularFile.
Result<bool, StoreError> stat_regular_file_at(int dir, std::string_view display,
                                              FileOps& ops = real_file_ops());

// stat_regular_file_at for relative beneath root; false also when its directory is missing.
Result<bool, StoreError> require_vault_file(int root, std::string_view relative,
                                            std::string_view display,
                                            FileOps& ops = real_file_ops());

// Looks up and opens files as require_vault_file and open_vault_file_at do, keeping the directory
// of the last one open: a walk over the files of a few directories then opens each directory
// once instead of every component for every file. One thread's; root must outlive it.
class VaultDirCursor {
 public:
  VaultDirCursor(int root, FileOps& ops) : root_(root), ops_(ops) {}

  Result<bool, StoreError> require_file(std::string_view relative, std::string_view display);
  Result<UniqueFd, StoreError> open_file(std::string_view relative, std::string_view display);
  // open_file of a path a walk of this root listed ("entries/work/aws.age"), whose components are
  // all ordinary; nothing when it does not open. The caller names any failure by reading again.
  std::optional<UniqueFd> open_listed_file(std::string_view relative);
  // The status of such a path's last component, not following a link; nothing when it gives none.
  std::optional<struct stat> stat_listed_file(std::string_view relative);

 private:
  // The directory at relative beneath the root, as open_dir_beneath opens it.
  Result<int, StoreError> directory(std::string_view relative, std::string_view display);
  // The open directory and last component of a listed path.
  std::optional<std::pair<int, std::string>> listed_parent(std::string_view relative);

  int root_;
  FileOps& ops_;
  // The directories opened last, by path beneath the root, the newest last: a listing's files
  // lie in a few directories, each then opened once, and one beneath a held directory is
  // opened from it.
  static constexpr std::size_t kHeldDirectories = 8;
  std::vector<std::pair<std::string, UniqueFd>> held_;
};

struct BoundedRead {
  SecretBytes bytes;  // entry files are ciphertext; wiped when released
  struct stat status {};
};

// Reads the whole regular file behind fd, which it closes. Above limit: FileTooLarge, or with a
// budget ResourceLimit and the budget exhausted. With a budget the file's size is reserved
// first, and a file that grows meanwhile cannot read past what was reserved.
Result<BoundedRead, StoreError> read_fd_bounded(UniqueFd fd, std::string_view display,
                                                std::uint64_t limit, SharedReadBudget* budget,
                                                FileOps& ops = real_file_ops());

// open_vault_file_at and read_fd_bounded with kStoreFileLimit and no budget.
Result<SecretBytes, StoreError> read_vault_file(int root, std::string_view relative,
                                                std::string_view display,
                                                FileOps& ops = real_file_ops());

// Removes the regular file at relative and syncs its directory: true; nothing there: false.
Result<bool, StoreError> remove_vault_file_at(int root, std::string_view relative,
                                              std::string_view display,
                                              FileOps& ops = real_file_ops());

// Renames source to target (both relative to root); the target's missing directories are made
// 0700. Both directories are synced afterwards.
Result<void, StoreError> rename_vault_file_at(int root, std::string_view source,
                                              std::string_view target, std::string_view display,
                                              FileOps& ops = real_file_ops());

// An entry file by its relative path: a ".age" name inside "entries" or, in the earlier layout,
// at the top outside it (but not the identity, the manifest or conflict copies under
// ".quarantine"), at most 64 levels deep.
bool is_vault_entry_file(std::string_view relative);

// "entries/{2 hex}/{64 hex}.age" in lower-case hexadecimal.
bool is_pseudonymized_entry_path(std::string_view relative);
// A shard directory's name in that layout: two lower-case hexadecimal digits.
bool is_shard_name(std::string_view name);
// Whether the relative path's first component is "entries".
bool starts_with_entries(std::string_view relative);

}  // namespace quillbox::store
