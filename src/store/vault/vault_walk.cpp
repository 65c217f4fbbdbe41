#include "store/vault/vault_walk.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/files.hpp"
#include "store/vault/atomic_write.hpp"
#include "store/vault/vault_files.hpp"

namespace quillbox::store {
namespace {

std::string join_relative(std::string_view prefix, std::string_view name) {
  if (prefix.empty()) return std::string(name);
  std::string out(prefix);
  out.push_back('/');
  out.append(name);
  return out;
}

StoreError read_failed(std::string_view display, Errno e) {
  return StoreError::read_failed(std::string(display), IoError::from(e));
}

struct Walk {
  std::string_view display_root;
  std::vector<WalkItem>& items;
  std::uint64_t& path_text;
  const WalkLimits& limits;
  FileOps& ops;

  // Lists the directory behind fd, which the stream takes over.
  Result<void, StoreError> list(UniqueFd fd, std::string_view prefix, std::size_t depth) {
    int dir_fd = fd.get();
    auto stream = ops.fdopendir(dir_fd);
    if (!stream) return unexpected(read_failed(display_root, stream.error()));
    (void)fd.release();
    UniqueDir dir(*stream, ops);
    bool too_deep = limits.max_depth && depth >= *limits.max_depth;
    while (true) {
      auto next = ops.readdir(dir.get());
      if (!next) return unexpected(read_failed(display_root, next.error()));
      if (!*next) return {};
      const std::string& name = (*next)->name;
      // Another writer's temporary file is neither content nor there for long.
      if (name == "." || name == ".." || is_temporary_file_name(name)) continue;
      if (too_deep) return unexpected(StoreError::resource_limit());
      TRY(visit(dir_fd, prefix, name, depth));
    }
  }

  Result<void, StoreError> visit(int dir_fd, std::string_view prefix, const std::string& name,
                                 std::size_t depth) {
    if (limits.max_entries && items.size() >= *limits.max_entries) {
      return unexpected(StoreError::structure_limit(std::string(kEnumerationLimitText)));
    }
    std::string relative = join_relative(prefix, name);
    if (path_text + relative.size() > kWalkPathTextLimit) {
      return unexpected(StoreError::resource_limit());
    }
    path_text += relative.size();
    // The full path only names a failure: most walks have none.
    auto display = [&] { return join_vault_path(display_root, relative); };
    struct stat st {};
    auto status = ops.fstatat(dir_fd, name, st, AT_SYMLINK_NOFOLLOW);
    // A name removed since it was listed (another process's rename or removal) is not there.
    if (!status && status.error().code == ENOENT) return {};
    if (!status) return unexpected(read_failed(display(), status.error()));
    if (S_ISLNK(st.st_mode)) return unexpected(StoreError::symlink(display()));
    bool is_dir = S_ISDIR(st.st_mode);
    items.push_back(WalkItem{relative, S_ISREG(st.st_mode)});
    if (!is_dir || !limits.descend) return {};
    if (limits.skip_git && name == ".git" && !starts_with_entries(relative)) return {};
    auto sub = ops.openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (!sub && sub.error().code == ENOENT) {
      items.pop_back();
      return {};
    }
    if (!sub) return unexpected(read_failed(display(), sub.error()));
    return list(UniqueFd(*sub, ops), relative, depth + 1);
  }
};

}  // namespace

Result<void, StoreError> walk_vault_dir(int dir, std::string_view prefix,
                                        std::string_view display_root, std::vector<WalkItem>& items,
                                        std::uint64_t& path_text, std::size_t depth,
                                        const WalkLimits& limits, FileOps& ops) {
  // A fresh descriptor, so the caller's keeps its position and flags.
  auto fresh = ops.openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (!fresh) return unexpected(read_failed(display_root, fresh.error()));
  Walk walk{display_root, items, path_text, limits, ops};
  return walk.list(UniqueFd(*fresh, ops), prefix, depth);
}

Result<std::vector<WalkItem>, StoreError> enumerate_dir_names(int root,
                                                              std::string_view display_root,
                                                              FileOps& ops) {
  std::vector<WalkItem> items;
  std::uint64_t path_text = 0;
  WalkLimits limits{kWalkMaxDepth, kWalkMaxEntries, true};
  TRY(walk_vault_dir(root, "", display_root, items, path_text, 0, limits, ops));
  return items;
}

}  // namespace quillbox::store
