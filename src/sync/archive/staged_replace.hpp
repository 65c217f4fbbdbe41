// Replacing a directory as a whole, for the restore: the new tree is built in a fresh sibling
// (the same file system), synced, and then swapped in by one exchange of the two names, so that a
// crash at any moment leaves a whole vault at the root: the old one or the new one. Where the file
// system cannot exchange names, two renames do it (the old directory moves aside, the new one
// takes its name, and the old one is put back should that fail), with a moment between them when
// the root is missing. Until the swap the old directory is untouched; after it the new one is
// complete. Only then is the old one removed.
//
// The sibling starts as a copy of the old tree so that what the archive does not carry stays:
// directories are made anew and every other name is a hard link to the old file. Anything
// written into the sibling must therefore replace a name (a temporary file renamed over it),
// never write into the linked file, or the old tree would change with it.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "sync/archive/archive.hpp"

namespace quillbox::sync {

struct StagedTree {
  std::string path;  // the sibling, absolute
  // The modes of the root and the copied directories (relative paths, "" for the root), given
  // back by seal_staged_tree; until then every directory is 0700 so that writes into it succeed.
  std::vector<std::pair<std::string, mode_t>> directory_modes;
};

// Makes "." + name + ".restore-" + 16 random hex digits beside root and copies root's tree into
// it as above, leaving out the top-level names in skip. A root that is a mount point is refused:
// its sibling lies on another file system. On failure nothing of the sibling is left.
Result<StagedTree, ArchiveError> stage_tree_copy(const std::string& root,
                                                 const std::vector<std::string>& skip,
                                                 FileOps& ops = real_file_ops());

// Gives the copied directories their modes back and syncs every regular file and directory of
// the tree, so that the swap never exposes a tree whose data a crash could still take back.
Result<void, ArchiveError> seal_staged_tree(const StagedTree& staged,
                                            FileOps& ops = real_file_ops());

// Swaps the staged tree in at root; gives where the old tree now lies (the staged path after an
// exchange). On failure root is the old tree again.
Result<std::string, ArchiveError> swap_staged_tree(const StagedTree& staged,
                                                   const std::string& root,
                                                   FileOps& ops = real_file_ops());

// Syncs a directory, so that renames in it survive a crash: "sync {path}: {error}".
Result<void, std::string> sync_directory(const std::string& path, FileOps& ops = real_file_ops());

// Removes a tree without following links: "remove {path}: {error}" at the first failure.
Result<void, std::string> remove_tree(const std::string& path, FileOps& ops = real_file_ops());

}  // namespace quillbox::sync
