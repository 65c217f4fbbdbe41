// git's index file (".git/index"), read and written without git for the commits of the vault, in
// the one form such a vault has: version 2, every entry at stage 0 without assume-valid or
// extended flags, and no extension but the cache tree ("TREE"). Any other form is git's to
// handle. The cache tree is kept and brought up to date as git write-tree does, so the file
// written is the one git add and write-tree would leave.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sync/git/git_objects.hpp"

namespace quillbox::sync {

struct GitIndexEntry {
  // ctime s/ns, mtime s/ns, dev, ino, mode, uid, gid, size: the stat data as git records it.
  std::array<std::uint32_t, 10> stat{};
  GitObjectId id{};
  std::string path;

  std::uint32_t mode() const { return stat[6]; }
};

// A directory of the cache tree: how many index entries it covers and its tree (entry_count -1:
// not known), and its subdirectories in git's order (shorter names first).
struct GitCacheTree {
  std::string name;
  int entry_count = -1;
  GitObjectId id{};
  std::vector<std::unique_ptr<GitCacheTree>> children;
  bool used = false;
};

class GitIndex {
 public:
  // Nothing for a form this reader leaves to git (or a damaged file, which git reports).
  // modified: the index file's modification time, which tells git's racily clean entries.
  static std::optional<GitIndex> parse(std::span<const std::uint8_t> bytes, timespec modified);

  const std::vector<GitIndexEntry>& entries() const { return entries_; }
  const GitIndexEntry* find(std::string_view path) const;
  // The tree of every entry as the cache tree records it; nothing when it does not know it.
  std::optional<GitObjectId> cached_root() const;

  // Records a regular file of the working tree (its lstat and blob) as git add does, or
  // removes the path; the cache tree forgets the path's directories. False when the path
  // collides with a directory or a file of the index, which git add resolves.
  bool stage(std::string_view path, const struct stat& st, const GitObjectId& blob);
  void remove(std::string_view path);

  // git's racy-git guard before a write: an entry whose file changed within the second the
  // index was last written, unseen by its stat data, gets size 0 so that git looks again.
  // stat_of gives a path's lstat and content_id the blob of a file, nothing when they cannot be
  // read.
  void smudge_racily_clean(
      const std::function<std::optional<struct stat>(const std::string&)>& stat_of,
      const std::function<std::optional<GitObjectId>(const std::string&, const struct stat&)>&
          content_id);

  // Brings the cache tree up to date, storing each tree it makes through write_tree; the root
  // tree, or nothing when a write failed.
  std::optional<GitObjectId> write_trees(
      const std::function<std::optional<GitObjectId>(std::span<const std::uint8_t>)>& write_tree);

  std::vector<std::uint8_t> serialize() const;

 private:
  std::vector<GitIndexEntry> entries_;
  std::unique_ptr<GitCacheTree> cache_tree_;
  timespec modified_{};
  std::vector<std::string> staged_;  // up to date: no racy check
};

// The mode git records for a file of the working tree with core.fileMode on.
std::uint32_t git_file_mode(const struct stat& st);

}  // namespace quillbox::sync
