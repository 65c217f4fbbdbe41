#include "sync/archive/staged_replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>

#include "base/files.hpp"
#include "base/hex.hpp"
#include "base/utf8.hpp"

namespace quillbox::sync {
namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Far deeper than any vault; it keeps the descriptors a walk holds open bounded.
constexpr int kMaxDepth = 128;

std::string go_error(Errno e) { return go_style_io_error(IoError::from(e)); }

std::string step_text(std::string_view verb, std::string_view path, Errno e) {
  return std::string(verb) + " " + utf8_lossy(path) + ": " + go_error(e);
}

ArchiveError step_error(std::string_view verb, std::string_view path, Errno e) {
  return ArchiveError::message(step_text(verb, path, e));
}

std::string child(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty()) out += '/';
  return out + std::string(name);
}

std::string base_name(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The names in the directory open as fd, "." and ".." left out.
SysResult<std::vector<std::string>> list_names(int fd, FileOps& ops) {
  int copy = TRY(ops.dup_cloexec(fd));
  auto stream = ops.fdopendir(copy);
  if (!stream) {
    (void)ops.close(copy);
    return unexpected(stream.error());
  }
  UniqueDir dir(*stream, ops);
  std::vector<std::string> names;
  while (true) {
    auto entry = TRY(ops.readdir(dir.get()));
    if (!entry) return names;
    if (entry->name != "." && entry->name != "..") names.push_back(std::move(entry->name));
  }
}

// A name beside path: "." + its last component + suffix + 16 random hex digits.
SysResult<std::string> sibling_name(const std::string& path, std::string_view suffix,
                                    FileOps& ops) {
  std::array<std::uint8_t, 8> random{};
  TRY(ops.fill_random(random));
  return parent_directory(path) + "/." + base_name(path) + std::string(suffix) + hex_encode(random);
}

struct CopyWalk {
  StagedTree* staged;
  FileOps* ops;

  Result<void, ArchiveError> copy(int from, const std::string& from_path, int to,
                                  const std::string& relative, const std::vector<std::string>& skip,
                                  int depth) {
    if (depth > kMaxDepth) return unexpected(step_error("open", from_path, Errno{ELOOP}));
    auto names = list_names(from, *ops);
    if (!names) return unexpected(step_error("readdir", from_path, names.error()));
    for (const std::string& name : *names) {
      if (std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
      const std::string source = child(from_path, name);
      const std::string target = child(staged->path, child(relative, name));
      struct stat st {};
      if (auto got = ops->fstatat(from, name, st, AT_SYMLINK_NOFOLLOW); !got) {
        return unexpected(step_error("lstat", source, got.error()));
      }
      if (!S_ISDIR(st.st_mode)) {
        // Links, sockets and FIFOs are linked as they are: linkat does not follow.
        if (auto linked = ops->linkat(from, name, to, name, 0); !linked) {
          return unexpected(ArchiveError::message("link " + utf8_lossy(source) + " " +
                                                  utf8_lossy(target) + ": " +
                                                  go_error(linked.error())));
        }
        continue;
      }
      if (auto made = ops->mkdirat(to, name, 0700); !made) {
        return unexpected(step_error("mkdir", target, made.error()));
      }
      staged->directory_modes.emplace_back(child(relative, name), st.st_mode & 07777);
      auto sub_from = ops->openat(from, name, kDirFlags, 0);
      if (!sub_from) return unexpected(step_error("open", source, sub_from.error()));
      UniqueFd from_dir(*sub_from, *ops);
      auto sub_to = ops->openat(to, name, kDirFlags, 0);
      if (!sub_to) return unexpected(step_error("open", target, sub_to.error()));
      UniqueFd to_dir(*sub_to, *ops);
      TRY(copy(from_dir.get(), source, to_dir.get(), child(relative, name), {}, depth + 1));
    }
    return {};
  }
};

struct SealWalk {
  const std::map<std::string, mode_t>* modes;
  const std::string* root;
  FileOps* ops;

  // Directories bottom up: their own entries synced, then their mode given back.
  Result<void, ArchiveError> seal(int fd, const std::string& relative, int depth) {
    const std::string path = child(*root, relative);
    if (depth > kMaxDepth) return unexpected(step_error("open", path, Errno{ELOOP}));
    auto names = list_names(fd, *ops);
    if (!names) return unexpected(step_error("readdir", path, names.error()));
    for (const std::string& name : *names) {
      struct stat st {};
      if (auto got = ops->fstatat(fd, name, st, AT_SYMLINK_NOFOLLOW); !got) {
        return unexpected(step_error("lstat", child(path, name), got.error()));
      }
      if (!S_ISDIR(st.st_mode)) continue;
      auto sub = ops->openat(fd, name, kDirFlags, 0);
      if (!sub) return unexpected(step_error("open", child(path, name), sub.error()));
      UniqueFd dir(*sub, *ops);
      TRY(seal(dir.get(), relative.empty() ? name : relative + "/" + name, depth + 1));
    }
    if (auto mode = modes->find(relative); mode != modes->end()) {
      if (auto changed = ops->fchmod(fd, mode->second); !changed) {
        return unexpected(step_error("chmod", path, changed.error()));
      }
    }
    if (auto synced = sync_retrying(fd, *ops); !synced) {
      return unexpected(ArchiveError::message("sync " + utf8_lossy(path) + ": " +
                                              go_style_io_error(synced.error())));
    }
    return {};
  }
};

Result<void, std::string> remove_contents(int fd, const std::string& path, int depth,
                                          FileOps& ops) {
  if (depth > kMaxDepth) return unexpected(step_text("remove", path, Errno{ELOOP}));
  // A directory left without write permission could not lose its names.
  if (auto opened = ops.fchmod(fd, 0700); !opened) {
    return unexpected(step_text("chmod", path, opened.error()));
  }
  auto names = list_names(fd, ops);
  if (!names) return unexpected(step_text("readdir", path, names.error()));
  for (const std::string& name : *names) {
    struct stat st {};
    if (auto got = ops.fstatat(fd, name, st, AT_SYMLINK_NOFOLLOW); !got) {
      return unexpected(step_text("lstat", child(path, name), got.error()));
    }
    int flags = 0;
    if (S_ISDIR(st.st_mode)) {
      auto sub = ops.openat(fd, name, kDirFlags, 0);
      if (!sub) return unexpected(step_text("open", child(path, name), sub.error()));
      UniqueFd dir(*sub, ops);
      TRY(remove_contents(dir.get(), child(path, name), depth + 1, ops));
      flags = AT_REMOVEDIR;
    }
    if (auto removed = ops.unlinkat(fd, name, flags); !removed) {
      return unexpected(step_text("remove", child(path, name), removed.error()));
    }
  }
  return {};
}

}  // namespace

Result<StagedTree, ArchiveError> stage_tree_copy(const std::string& root,
                                                 const std::vector<std::string>& skip,
                                                 FileOps& ops) {
  const std::string parent = parent_directory(root);
  struct stat root_st {};
  struct stat parent_st {};
  if (auto got = ops.lstat(root, root_st); !got) {
    return unexpected(step_error("lstat", root, got.error()));
  }
  if (auto got = ops.stat(parent, parent_st); !got) {
    return unexpected(step_error("stat", parent, got.error()));
  }
  if (root_st.st_dev != parent_st.st_dev) {
    return unexpected(ArchiveError::message("cannot replace " + utf8_lossy(root) +
                                            " as a whole: it is a mount point"));
  }
  auto root_fd = ops.open(root, kDirFlags);
  if (!root_fd) return unexpected(step_error("open", root, root_fd.error()));
  UniqueFd from(*root_fd, ops);

  StagedTree staged;
  Errno made{EEXIST};
  for (int attempt = 0; attempt < 8 && made.code == EEXIST; ++attempt) {
    auto name = sibling_name(root, ".restore-", ops);
    if (!name) return unexpected(step_error("mkdir", root, name.error()));
    staged.path = *name;
    auto created = ops.mkdir(staged.path, 0700);
    made = created ? Errno{0} : created.error();
  }
  if (made.code != 0) return unexpected(step_error("mkdir", staged.path, made));
  staged.directory_modes.emplace_back("", root_st.st_mode & 07777);

  auto copied = [&]() -> Result<void, ArchiveError> {
    auto staged_fd = ops.open(staged.path, kDirFlags);
    if (!staged_fd) return unexpected(step_error("open", staged.path, staged_fd.error()));
    UniqueFd to(*staged_fd, ops);
    return CopyWalk{&staged, &ops}.copy(from.get(), root, to.get(), "", skip, 0);
  }();
  if (!copied) {
    (void)remove_tree(staged.path, ops);
    return unexpected(std::move(copied).error());
  }
  return staged;
}

Result<void, ArchiveError> seal_staged_tree(const StagedTree& staged, FileOps& ops) {
  std::map<std::string, mode_t> modes(staged.directory_modes.begin(), staged.directory_modes.end());
  auto fd = ops.open(staged.path, kDirFlags);
  if (!fd) return unexpected(step_error("open", staged.path, fd.error()));
  UniqueFd root(*fd, ops);
  return SealWalk{&modes, &staged.path, &ops}.seal(root.get(), "", 0);
}

Result<std::string, ArchiveError> swap_staged_tree(const StagedTree& staged,
                                                   const std::string& root, FileOps& ops) {
  auto rename_text = [](const std::string& from, const std::string& to, Errno e) {
    return "rename " + utf8_lossy(from) + " " + utf8_lossy(to) + ": " + go_error(e);
  };
  auto exchanged = ops.exchange(staged.path, root);
  if (exchanged) return staged.path;
  if (exchanged.error().code != EINVAL && exchanged.error().code != ENOSYS) {
    return unexpected(ArchiveError::message(rename_text(staged.path, root, exchanged.error())));
  }
  auto aside = sibling_name(root, ".previous-", ops);
  if (!aside) return unexpected(step_error("rename", root, aside.error()));
  if (auto moved = ops.rename(root, *aside); !moved) {
    return unexpected(ArchiveError::message(rename_text(root, *aside, moved.error())));
  }
  if (auto moved = ops.rename(staged.path, root); !moved) {
    std::string text = rename_text(staged.path, root, moved.error());
    if (auto back = ops.rename(*aside, root); !back) {
      text += "; " + rename_text(*aside, root, back.error()) + "; the previous vault is at " +
              utf8_lossy(*aside);
    }
    return unexpected(ArchiveError::message(std::move(text)));
  }
  return *aside;
}

Result<void, std::string> sync_directory(const std::string& path, FileOps& ops) {
  auto fd = ops.open(path, kDirFlags);
  if (!fd) return unexpected(step_text("open", path, fd.error()));
  UniqueFd dir(*fd, ops);
  if (auto synced = sync_retrying(dir.get(), ops); !synced) {
    return unexpected("sync " + utf8_lossy(path) + ": " + go_style_io_error(synced.error()));
  }
  return {};
}

Result<void, std::string> remove_tree(const std::string& path, FileOps& ops) {
  auto fd = ops.open(path, kDirFlags);
  if (!fd) {
    if (fd.error().code == ENOENT) return {};
    return unexpected(step_text("open", path, fd.error()));
  }
  {
    UniqueFd dir(*fd, ops);
    TRY(remove_contents(dir.get(), path, 0, ops));
  }
  if (auto removed = ops.unlinkat(AT_FDCWD, path, AT_REMOVEDIR); !removed) {
    return unexpected(step_text("remove", path, removed.error()));
  }
  return {};
}

}  // namespace quillbox::sync
