#include "store/vault/vault_walk.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <optional>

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

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// What a walk finds at a listed name.
struct Found {
  enum class What : std::uint8_t { kGone, kItem, kDirectory };
  What what = What::kGone;
  bool is_file = false;
  UniqueFd dir;  // kDirectory: opened to be listed
};

struct Walk {
  std::string_view display_root;
  std::vector<WalkItem>* items;  // nothing: each item only goes to the sink
  std::uint64_t& path_text;
  const WalkLimits& limits;
  FileOps& ops;
  const WalkItemSink* sink = nullptr;
  std::size_t count = 0;  // items so far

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
      TRY(visit(dir_fd, prefix, name, (*next)->type, depth));
    }
  }

  // The name's kind: the listing's type when the file system gives one, else its status. A
  // name removed since it was listed (another process's rename or removal) is nothing.
  Result<std::optional<mode_t>, StoreError> kind_of(int dir_fd, const std::string& name,
                                                    unsigned char type,
                                                    const std::string& relative) {
    switch (type) {
      case DT_REG:
        return mode_t{S_IFREG};
      case DT_DIR:
        return mode_t{S_IFDIR};
      case DT_LNK:
        return mode_t{S_IFLNK};
      case DT_FIFO:
      case DT_SOCK:
      case DT_CHR:
      case DT_BLK:
        return mode_t{0};
      default:
        break;
    }
    struct stat st {};
    auto status = ops.fstatat(dir_fd, name, st, AT_SYMLINK_NOFOLLOW);
    if (!status && status.error().code == ENOENT) return std::nullopt;
    if (!status) {
      return unexpected(read_failed(join_vault_path(display_root, relative), status.error()));
    }
    return st.st_mode & S_IFMT;
  }

  // What is at the name: its kind, and a directory to descend into opened. The type the listing
  // gives saves a status call per name; a file replaced or removed since is met by whoever opens
  // it, as it would be a moment after any status call.
  Result<Found, StoreError> find(int dir_fd, const std::string& name, unsigned char type,
                                 const std::string& relative) {
    auto display = [&] { return join_vault_path(display_root, relative); };
    std::optional<mode_t> kind = TRY(kind_of(dir_fd, name, type, relative));
    if (!kind) return Found{};
    if (*kind == S_IFLNK) return unexpected(StoreError::symlink(display()));
    if (*kind != S_IFDIR || !limits.descend ||
        (limits.skip_git && name == ".git" && !starts_with_entries(relative))) {
      return Found{Found::What::kItem, *kind == S_IFREG, {}};
    }
    auto sub = ops.openat(dir_fd, name, kDirFlags, 0);
    if (!sub && (sub.error().code == ELOOP || sub.error().code == ENOTDIR) && type != DT_UNKNOWN) {
      // No longer the directory it was listed as: its status says what it is now.
      return find(dir_fd, name, DT_UNKNOWN, relative);
    }
    if (!sub && sub.error().code == ENOENT) return Found{};
    if (!sub) return unexpected(read_failed(display(), sub.error()));
    return Found{Found::What::kDirectory, false, UniqueFd(*sub, ops)};
  }

  Result<void, StoreError> visit(int dir_fd, std::string_view prefix, const std::string& name,
                                 unsigned char type, std::size_t depth) {
    if (limits.max_entries && count >= *limits.max_entries) {
      return unexpected(StoreError::structure_limit(std::string(kEnumerationLimitText)));
    }
    std::string relative = join_relative(prefix, name);
    if (path_text + relative.size() > kWalkPathTextLimit) {
      return unexpected(StoreError::resource_limit());
    }
    path_text += relative.size();
    Found found = TRY(find(dir_fd, name, type, relative));
    if (found.what == Found::What::kGone) return {};
    ++count;
    // The item's text is still needed below a directory; a file's can go.
    if (found.what != Found::What::kDirectory) {
      take(WalkItem{std::move(relative), found.is_file});
      return {};
    }
    take(WalkItem{relative, false});
    return list(std::move(found.dir), relative, depth + 1);
  }

  void take(WalkItem item) {
    if (items != nullptr) {
      items->push_back(std::move(item));
    } else {
      (*sink)(std::move(item));
    }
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
  Walk walk{display_root, &items, path_text, limits, ops, nullptr, items.size()};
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

Result<void, StoreError> visit_dir_names(int root, std::string_view display_root, FileOps& ops,
                                         const WalkItemSink& sink) {
  auto fresh = ops.openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (!fresh) return unexpected(read_failed(display_root, fresh.error()));
  std::uint64_t path_text = 0;
  WalkLimits limits{kWalkMaxDepth, kWalkMaxEntries, true};
  Walk walk{display_root, nullptr, path_text, limits, ops, &sink};
  return walk.list(UniqueFd(*fresh, ops), "", 0);
}

}  // namespace quillbox::store
