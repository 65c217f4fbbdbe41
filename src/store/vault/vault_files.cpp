#include "store/vault/vault_files.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "base/utf8.hpp"

namespace quillbox::store {
namespace {

constexpr int kDirStepFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool is_hex_lower(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The ordinary components of a validated relative path: the parent's and the last one's.
struct SplitPath {
  std::string parent;
  std::string name;
};

std::optional<SplitPath> split_last(std::string_view relative) {
  std::vector<PathComponent> parts = path_components(relative);
  if (parts.empty() || parts.back().kind != PathComponent::Kind::kNormal) return std::nullopt;
  SplitPath split;
  split.name = std::string(parts.back().text);
  parts.pop_back();
  for (const PathComponent& part : parts) {
    if (part.kind != PathComponent::Kind::kNormal) continue;
    if (!split.parent.empty()) split.parent.push_back('/');
    split.parent.append(part.text);
  }
  return split;
}

bool is_not_found(const StoreError& error) {
  return error.kind == StoreErrorKind::kReadFailed && error.io.os_code == ENOENT;
}

// The failure of a no-follow directory step: a link in the way is Symlink, not a read error.
StoreError step_error(int dir, const std::string& name, Errno e, std::string_view display,
                      FileOps& ops) {
  if (e.code == ELOOP || e.code == ENOTDIR) {
    struct stat st {};
    if (ops.fstatat(dir, name, st, AT_SYMLINK_NOFOLLOW) && S_ISLNK(st.st_mode)) {
      return StoreError::symlink(std::string(display));
    }
  }
  return StoreError::read_failed(std::string(display), IoError::from(e));
}

Result<UniqueFd, StoreError> create_dir_step(int dir, const std::string& name,
                                             std::string_view display, FileOps& ops) {
  auto made = ops.mkdirat(dir, name, kPrivateDirMode);
  if (!made && made.error().code != EEXIST) {
    return unexpected(StoreError::write_failed(std::string(display), IoError::from(made.error())));
  }
  if (made) {
    auto synced = sync_retrying(dir, ops);
    if (!synced) return unexpected(StoreError::write_failed(std::string(display), synced.error()));
  }
  auto fd = ops.openat(dir, name, kDirStepFlags, 0);
  if (!fd) return unexpected(step_error(dir, name, fd.error(), display, ops));
  return UniqueFd(*fd, ops);
}

std::string display_text(std::string_view path) { return utf8_lossy(path); }

// Whether two descriptors open the same directory; when unsure, not.
bool same_directory(int a, int b, FileOps& ops) {
  struct stat first {};
  struct stat second {};
  if (!ops.fstat(a, first) || !ops.fstat(b, second)) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

PathComponentReader::PathComponentReader(std::string_view path) : path_(path) {
  if (!path.empty() && path.front() == '/') {
    rooted_ = true;
    pos_ = 1;
  }
}

std::optional<PathComponent> PathComponentReader::next() {
  if (rooted_) {
    rooted_ = false;
    any_ = true;
    return PathComponent{PathComponent::Kind::kRoot, path_.substr(0, 1)};
  }
  while (pos_ <= path_.size()) {
    std::size_t slash = path_.find('/', pos_);
    if (slash == std::string_view::npos) slash = path_.size();
    std::string_view part = path_.substr(pos_, slash - pos_);
    pos_ = slash + 1;
    if (part.empty()) continue;
    bool first = first_;
    first_ = false;
    if (part == ".") {
      // Only a leading "." of a relative path is kept.
      if (!first || any_) continue;
      any_ = true;
      return PathComponent{PathComponent::Kind::kCurrent, part};
    }
    any_ = true;
    if (part == "..") return PathComponent{PathComponent::Kind::kParent, part};
    return PathComponent{PathComponent::Kind::kNormal, part};
  }
  return std::nullopt;
}

std::vector<PathComponent> path_components(std::string_view path) {
  std::vector<PathComponent> parts;
  PathComponentReader reader(path);
  while (std::optional<PathComponent> part = reader.next()) parts.push_back(*part);
  return parts;
}

Result<UniqueFd, IoError> open_safe_dir(std::string_view path, bool directory, FileOps& ops) {
  std::string normalized;
  bool ordinary = false;
  for (const PathComponent& part : path_components(path)) {
    switch (part.kind) {
      case PathComponent::Kind::kRoot:
        normalized = "/";
        break;
      case PathComponent::Kind::kCurrent:
        break;
      case PathComponent::Kind::kParent:
        return unexpected(IoError::with_message("unsafe path"));
      case PathComponent::Kind::kNormal:
        if (!normalized.empty() && normalized.back() != '/') normalized.push_back('/');
        normalized.append(part.text);
        ordinary = true;
        break;
    }
  }
  if (!ordinary) return unexpected(IoError::with_message("empty path"));
  if (normalized.find('\0') != std::string::npos) return unexpected(IoError::from_errno(EINVAL));
  int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (directory ? O_DIRECTORY : 0);
  auto fd = ops.openat(AT_FDCWD, normalized, flags, 0);
  if (!fd) return unexpected(IoError::from(fd.error()));
  return UniqueFd(*fd, ops);
}

Result<std::optional<UniqueFd>, StoreError> open_safe_dir_if_exists(std::string_view path,
                                                                    FileOps& ops) {
  auto fd = open_safe_dir(path, true, ops);
  if (fd) return std::optional<UniqueFd>(std::move(*fd));
  if (fd.error().os_code == ENOENT) return std::optional<UniqueFd>();
  return unexpected(StoreError::read_failed(std::string(path), std::move(fd).error()));
}

Result<void, StoreError> validate_relative_vault_path(std::string_view relative) {
  for (const PathComponent& part : path_components(relative)) {
    bool ordinary =
        part.kind == PathComponent::Kind::kNormal || part.kind == PathComponent::Kind::kCurrent;
    // A NUL byte would cut the name short at the system call and name another file.
    if (!ordinary || part.text.find('\0') != std::string_view::npos) {
      return unexpected(StoreError::unsafe_path(display_text(relative)));
    }
  }
  return {};
}

Result<UniqueFd, StoreError> open_dir_beneath(int root, std::string_view relative,
                                              std::string_view display, bool create, FileOps& ops) {
  TRY(validate_relative_vault_path(relative));
  auto copy = ops.dup_cloexec(root);
  if (!copy) {
    return unexpected(StoreError::read_failed(std::string(display), IoError::from(copy.error())));
  }
  UniqueFd current(*copy, ops);
  for (const PathComponent& part : path_components(relative)) {
    if (part.kind != PathComponent::Kind::kNormal) continue;
    std::string name(part.text);
    auto next = ops.openat(current.get(), name, kDirStepFlags, 0);
    if (next) {
      current = UniqueFd(*next, ops);
      continue;
    }
    if (create && next.error().code == ENOENT) {
      current = TRY(create_dir_step(current.get(), name, display, ops));
      continue;
    }
    return unexpected(step_error(current.get(), name, next.error(), display, ops));
  }
  return current;
}

Result<UniqueFd, StoreError> open_vault_file_at(int root, std::string_view relative,
                                                std::string_view display, FileOps& ops) {
  TRY(validate_relative_vault_path(relative));
  std::optional<SplitPath> split = split_last(relative);
  if (!split) return unexpected(StoreError::unsafe_path(display_text(display)));
  UniqueFd parent = TRY(open_dir_beneath(root, split->parent, display, false, ops));
  auto fd =
      ops.openat(parent.get(), split->name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (!fd) {
    return unexpected(StoreError::read_failed(std::string(display), IoError::from(fd.error())));
  }
  return UniqueFd(*fd, ops);
}

Result<bool, StoreError> stat_regular_file_at(int dir, std::string_view display, FileOps& ops) {
  std::vector<PathComponent> parts = path_components(display);
  if (parts.empty() || parts.back().kind != PathComponent::Kind::kNormal ||
      parts.back().text.find('\0') != std::string_view::npos) {
    return unexpected(StoreError::unsafe_path(display_text(display)));
  }
  struct stat st {};
  auto status = ops.fstatat(dir, std::string(parts.back().text), st, AT_SYMLINK_NOFOLLOW);
  if (!status) {
    if (status.error().code == ENOENT) return false;
    return unexpected(StoreError::read_failed(std::string(display), IoError::from(status.error())));
  }
  if (S_ISLNK(st.st_mode)) return unexpected(StoreError::symlink(std::string(display)));
  if (!S_ISREG(st.st_mode)) return unexpected(StoreError::not_regular_file(std::string(display)));
  return true;
}

Result<bool, StoreError> require_vault_file(int root, std::string_view relative,
                                            std::string_view display, FileOps& ops) {
  TRY(validate_relative_vault_path(relative));
  std::optional<SplitPath> split = split_last(relative);
  std::string parent_path = split ? split->parent : std::string();
  auto parent = open_dir_beneath(root, parent_path, display, false, ops);
  if (!parent) {
    if (is_not_found(parent.error())) return false;
    return unexpected(std::move(parent).error());
  }
  return stat_regular_file_at(parent->get(), display, ops);
}

Result<int, StoreError> VaultDirCursor::directory(std::string_view relative,
                                                  std::string_view display) {
  for (auto held = held_.begin(); held != held_.end(); ++held) {
    if (held->first != relative) continue;
    // The newest last: a parent asked for by each of its directories stays held.
    std::rotate(held, held + 1, held_.end());
    return held_.back().second.get();
  }
  TRY(validate_relative_vault_path(relative));
  // A directory beneath another is opened from the other, which is held in turn: the step is
  // the one open_dir_beneath takes, with its errors.
  std::optional<SplitPath> split = split_last(relative);
  UniqueFd dir;
  if (split && !split->parent.empty()) {
    int parent = TRY(directory(split->parent, display));
    auto opened = ops_.openat(parent, split->name, kDirStepFlags, 0);
    if (!opened) return unexpected(step_error(parent, split->name, opened.error(), display, ops_));
    dir = UniqueFd(*opened, ops_);
  } else {
    dir = TRY(open_dir_beneath(root_, relative, display, false, ops_));
  }
  if (held_.size() == kHeldDirectories) held_.erase(held_.begin());
  held_.emplace_back(std::string(relative), std::move(dir));
  return held_.back().second.get();
}

Result<bool, StoreError> VaultDirCursor::require_file(std::string_view relative,
                                                      std::string_view display) {
  TRY(validate_relative_vault_path(relative));
  std::optional<SplitPath> split = split_last(relative);
  auto parent = directory(split ? split->parent : std::string(), display);
  if (!parent) {
    if (is_not_found(parent.error())) return false;
    return unexpected(std::move(parent).error());
  }
  return stat_regular_file_at(*parent, display, ops_);
}

Result<UniqueFd, StoreError> VaultDirCursor::open_file(std::string_view relative,
                                                       std::string_view display) {
  TRY(validate_relative_vault_path(relative));
  std::optional<SplitPath> split = split_last(relative);
  if (!split) return unexpected(StoreError::unsafe_path(display_text(display)));
  int parent = TRY(directory(split->parent, display));
  auto fd = ops_.openat(parent, split->name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (!fd) {
    return unexpected(StoreError::read_failed(std::string(display), IoError::from(fd.error())));
  }
  return UniqueFd(*fd, ops_);
}

Result<BoundedRead, StoreError> read_fd_bounded(UniqueFd fd, std::string_view display,
                                                std::uint64_t limit, SharedReadBudget* budget,
                                                FileOps& ops) {
  BoundedRead out;
  auto status = ops.fstat(fd.get(), out.status);
  if (!status) {
    return unexpected(StoreError::read_failed(std::string(display), IoError::from(status.error())));
  }
  if (!S_ISREG(out.status.st_mode)) {
    return unexpected(StoreError::not_regular_file(std::string(display)));
  }
  auto size = static_cast<std::uint64_t>(out.status.st_size);
  if (size > limit) {
    if (budget == nullptr)
      return unexpected(StoreError::file_too_large(std::string(display), limit));
    budget->exhaust();
    return unexpected(StoreError::resource_limit());
  }
  if (budget != nullptr) {
    TRY(budget->reserve_bytes(size));
    limit = size;
  }
  // One byte past the limit tells a file that grew since its status was read.
  std::uint64_t want = limit == std::numeric_limits<std::uint64_t>::max() ? limit : limit + 1;
  // Filled by the reads below; only the bytes read are ever looked at.
  out.bytes.resize_for_overwrite(static_cast<std::size_t>(std::min(size + 1, want)));
  std::size_t used = 0;
  while (used < want) {
    if (used == out.bytes.size()) {
      std::uint64_t grown = std::min<std::uint64_t>(used + std::max<std::size_t>(used, 4096), want);
      out.bytes.resize(static_cast<std::size_t>(grown));
    }
    auto n = ops.read(fd.get(), out.bytes.span().subspan(used));
    if (!n) {
      if (n.error().code == EINTR) continue;
      return unexpected(StoreError::read_failed(std::string(display), IoError::from(n.error())));
    }
    if (*n == 0) break;
    used += *n;
  }
  if (used > limit) {
    if (budget != nullptr) budget->exhaust();
    return unexpected(StoreError::file_too_large(std::string(display), limit));
  }
  out.bytes.resize(used);
  return out;
}

Result<SecretBytes, StoreError> read_vault_file(int root, std::string_view relative,
                                                std::string_view display, FileOps& ops) {
  UniqueFd fd = TRY(open_vault_file_at(root, relative, display, ops));
  BoundedRead read = TRY(read_fd_bounded(std::move(fd), display, kStoreFileLimit, nullptr, ops));
  return std::move(read.bytes);
}

Result<bool, StoreError> remove_vault_file_at(int root, std::string_view relative,
                                              std::string_view display, FileOps& ops) {
  TRY(validate_relative_vault_path(relative));
  std::optional<SplitPath> split = split_last(relative);
  auto parent = open_dir_beneath(root, split ? split->parent : std::string(), display, false, ops);
  if (!parent) {
    if (is_not_found(parent.error())) return false;
    return unexpected(std::move(parent).error());
  }
  if (!TRY(stat_regular_file_at(parent->get(), display, ops))) return false;
  if (!split) return unexpected(StoreError::unsafe_path(display_text(display)));
  auto removed = ops.unlinkat(parent->get(), split->name, 0);
  if (!removed) {
    return unexpected(
        StoreError::write_failed(std::string(display), IoError::from(removed.error())));
  }
  auto synced = sync_retrying(parent->get(), ops);
  if (!synced) return unexpected(StoreError::write_failed(std::string(display), synced.error()));
  return true;
}

Result<void, StoreError> rename_vault_file_at(int root, std::string_view source,
                                              std::string_view target, std::string_view display,
                                              FileOps& ops) {
  TRY(validate_relative_vault_path(source));
  TRY(validate_relative_vault_path(target));
  std::optional<SplitPath> from = split_last(source);
  std::optional<SplitPath> to = split_last(target);
  UniqueFd from_dir =
      TRY(open_dir_beneath(root, from ? from->parent : std::string(), display, false, ops));
  UniqueFd to_dir =
      TRY(open_dir_beneath(root, to ? to->parent : std::string(), display, true, ops));
  if (!from || !to) return unexpected(StoreError::unsafe_path(display_text(display)));
  auto renamed = ops.renameat(from_dir.get(), from->name, to_dir.get(), to->name);
  if (!renamed) {
    return unexpected(
        StoreError::write_failed(std::string(display), IoError::from(renamed.error())));
  }
  auto sync = [&](int dir) -> Result<void, StoreError> {
    auto synced = sync_retrying(dir, ops);
    if (!synced) return unexpected(StoreError::write_failed(std::string(display), synced.error()));
    return {};
  };
  TRY(sync(from_dir.get()));
  // Within one directory a single sync makes the rename durable.
  if (same_directory(from_dir.get(), to_dir.get(), ops)) return {};
  return sync(to_dir.get());
}

bool is_vault_entry_file(std::string_view relative) {
  PathComponentReader reader(relative);
  std::optional<PathComponent> first = reader.next();
  if (!first) return false;
  PathComponent last = *first;
  std::size_t count = 1;
  while (std::optional<PathComponent> part = reader.next()) {
    last = *part;
    ++count;
  }
  if (last.kind != PathComponent::Kind::kNormal) return false;
  std::string_view name = last.text;
  if (name.size() <= 3 || !name.ends_with(".age") || !is_valid_utf8(name)) return false;
  bool normal_first = first->kind == PathComponent::Kind::kNormal;
  bool inside = normal_first && first->text == "entries";
  if (count - (inside ? 1 : 0) > 64) return false;
  if (inside) return true;
  // Conflict copies a pull set aside are files to resolve, not entries.
  if (normal_first && first->text == ".quarantine") return false;
  return name != "identity.age" && name != "manifest.age" && name != "identity-legacy.age";
}

bool is_pseudonymized_entry_path(std::string_view relative) {
  std::vector<PathComponent> parts = path_components(relative);
  if (parts.size() != 3) return false;
  for (const PathComponent& part : parts) {
    if (part.kind != PathComponent::Kind::kNormal) return false;
  }
  std::string_view shard = parts[1].text;
  std::string_view name = parts[2].text;
  return parts[0].text == "entries" && is_shard_name(shard) && name.size() == 68 &&
         name.ends_with(".age") && is_hex_lower(name.substr(0, 64));
}

bool is_shard_name(std::string_view name) { return name.size() == 2 && is_hex_lower(name); }

bool starts_with_entries(std::string_view relative) {
  std::optional<PathComponent> first = PathComponentReader(relative).next();
  return first && first->kind == PathComponent::Kind::kNormal && first->text == "entries";
}

std::optional<std::pair<int, std::string>> VaultDirCursor::listed_parent(
    std::string_view relative) {
  std::size_t slash = relative.rfind('/');
  std::string_view parent = slash == std::string_view::npos ? "" : relative.substr(0, slash);
  std::string name(relative.substr(slash + 1));
  if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
  auto dir = directory(parent, relative);
  if (!dir) return std::nullopt;
  return std::pair{*dir, std::move(name)};
}

std::optional<UniqueFd> VaultDirCursor::open_listed_file(std::string_view relative) {
  auto at = listed_parent(relative);
  if (!at) return std::nullopt;
  auto fd = ops_.openat(at->first, at->second, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (!fd) return std::nullopt;
  return UniqueFd(*fd, ops_);
}

std::optional<struct stat> VaultDirCursor::stat_listed_file(std::string_view relative) {
  auto at = listed_parent(relative);
  if (!at) return std::nullopt;
  struct stat status {};
  if (!ops_.fstatat(at->first, at->second, status, AT_SYMLINK_NOFOLLOW)) return std::nullopt;
  return status;
}

}  // namespace quillbox::store
