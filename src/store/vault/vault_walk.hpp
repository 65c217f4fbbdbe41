// Listing vault directories under fixed limits.
//
// A walk never follows a symbolic link: it stops with Symlink at the first one. Temporary files
// of atomic writes (atomic_write.hpp) are never listed. A name's kind is the type the directory
// listing gives; only where the file system gives none is the name's status read, and a name
// that disappears before it (another process's rename) is skipped. A file removed after the
// listing is met by whoever reads it, as after any status call. Its depth, its number of names
// and the length of all listed path texts are bounded, so a hostile tree cannot make the store
// recurse or allocate without end. With the real file operations, subdirectories are opened and
// listed ahead on a few helper threads (a bounded number of them, each to a bounded number of
// names) while the walk visits names in its own order and acts on what they found as it would
// on its own opening and listing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "store/store_error.hpp"

namespace quillbox::store {

inline constexpr std::size_t kWalkMaxDepth = 65;
inline constexpr std::size_t kWalkMaxEntries = 100000;
inline constexpr std::uint64_t kWalkPathTextLimit = 8388608;
inline constexpr std::string_view kEnumerationLimitText = "vault entry enumeration limit exceeded";

struct WalkLimits {
  std::optional<std::size_t> max_depth;
  std::optional<std::size_t> max_entries;
  // A ".git" directory outside "entries" is listed but not descended into.
  bool skip_git = false;
  // Directories are listed as names but not descended into.
  bool descend = true;
};

struct WalkItem {
  std::string path;      // relative, with the walk's prefix
  bool is_file = false;  // regular files only; directories, FIFOs and the rest are not
};

// Appends every name beneath dir (directories before their contents) to items. The descriptor
// is left as it was; the walk reads through a fresh one. path_text counts the bytes of all
// relative paths listed and may not pass kWalkPathTextLimit. Errors name display_root joined with
// the relative path.
Result<void, StoreError> walk_vault_dir(int dir, std::string_view prefix,
                                        std::string_view display_root, std::vector<WalkItem>& items,
                                        std::uint64_t& path_text, std::size_t depth,
                                        const WalkLimits& limits, FileOps& ops = real_file_ops());

// The whole tree beneath root, with the standard limits, ".git" skipped.
Result<std::vector<WalkItem>, StoreError> enumerate_dir_names(int root,
                                                              std::string_view display_root,
                                                              FileOps& ops = real_file_ops());

// Given each item as the walk finds it, for work that can start before the walk ends.
using WalkItemSink = std::function<void(WalkItem&&)>;

// enumerate_dir_names with each item handed to sink, in the same order, instead of kept.
Result<void, StoreError> visit_dir_names(int root, std::string_view display_root, FileOps& ops,
                                         const WalkItemSink& sink);

}  // namespace quillbox::store
