#include "store/vault/vault_store.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "store/vault/vault_files.hpp"
#include "store/vault/vault_walk.hpp"

namespace quillbox::store {
namespace {

constexpr std::size_t kProbeNameBudget = 100000;

StoreError read_failed(std::string_view path, Errno e) {
  return StoreError::read_failed(std::string(path), IoError::from(e));
}

// A path's NUL byte would cut it short at the system call and name another file.
Result<void, StoreError> refuse_nul(std::string_view path) {
  if (path.find('\0') == std::string_view::npos) return {};
  return unexpected(StoreError::read_failed(std::string(path), IoError::from_errno(EINVAL)));
}

Result<struct stat, StoreError> lstat_path(std::string_view path, FileOps& ops) {
  TRY(refuse_nul(path));
  struct stat st {};
  auto status = ops.lstat(std::string(path), st);
  if (!status) return unexpected(read_failed(path, status.error()));
  return st;
}

std::string_view last_component(std::string_view relative) {
  std::size_t slash = relative.rfind('/');
  return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
}

// Opens a directory by path and lists its names ("." and ".." left out); nothing when it
// cannot be opened.
Result<UniqueDir, Errno> open_listing(const std::string& path, FileOps& ops) {
  auto fd = ops.open(path, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (!fd) return unexpected(fd.error());
  auto dir = ops.fdopendir(*fd);
  if (!dir) {
    (void)ops.close(*fd);
    return unexpected(dir.error());
  }
  return UniqueDir(*dir, ops);
}

// The next name of a listing other than "." and "..".
SysResult<std::optional<DirEntry>> next_name(UniqueDir& dir, FileOps& ops) {
  while (true) {
    std::optional<DirEntry> entry = TRY(ops.readdir(dir.get()));
    if (!entry || (entry->name != "." && entry->name != "..")) return entry;
  }
}

// The kind of a listed name, from the listing or else from lstat.
Result<unsigned char, StoreError> entry_type(const DirEntry& entry, const std::string& path,
                                             FileOps& ops) {
  if (entry.type != DT_UNKNOWN) return entry.type;
  struct stat st {};
  auto status = ops.lstat(path, st);
  if (!status) return unexpected(read_failed(path, status.error()));
  if (S_ISDIR(st.st_mode)) return static_cast<unsigned char>(DT_DIR);
  if (S_ISLNK(st.st_mode)) return static_cast<unsigned char>(DT_LNK);
  return static_cast<unsigned char>(S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN);
}

}  // namespace

Result<DirIdentity, StoreError> check_vault_root_dir(std::string_view path, FileOps& ops) {
  struct stat st = TRY(lstat_path(path, ops));
  if (S_ISLNK(st.st_mode)) return unexpected(StoreError::symlink(std::string(path)));
  if (!S_ISDIR(st.st_mode)) return unexpected(StoreError::root_not_directory(std::string(path)));
  return DirIdentity{st.st_dev, st.st_ino};
}

Result<UniqueFd, StoreError> open_vault_root_fd(std::string_view path, FileOps& ops) {
  auto fd = open_safe_dir(path, true, ops);
  if (!fd) return unexpected(StoreError::read_failed(std::string(path), std::move(fd).error()));
  struct stat st {};
  auto status = ops.fstat(fd->get(), st);
  if (!status) return unexpected(read_failed(path, status.error()));
  if (!S_ISDIR(st.st_mode)) return unexpected(StoreError::root_not_directory(std::string(path)));
  return std::move(*fd);
}

Result<DirIdentity, StoreError> stat_acquired_root(int root, FileOps& ops) {
  struct stat st {};
  auto status = ops.fstat(root, st);
  if (!status) return unexpected(read_failed(kAcquiredVaultRoot, status.error()));
  return DirIdentity{st.st_dev, st.st_ino};
}

Result<void, StoreError> check_path_not_symlink(std::string_view path, FileOps& ops) {
  struct stat st = TRY(lstat_path(path, ops));
  if (S_ISLNK(st.st_mode)) return unexpected(StoreError::symlink(std::string(path)));
  return {};
}

Result<void, StoreError> check_file_not_symlink(std::string_view path, FileOps& ops) {
  struct stat st = TRY(lstat_path(path, ops));
  // System locations (such as /var on some systems) are links owned by the superuser.
  if (S_ISLNK(st.st_mode) && st.st_uid != 0) {
    return unexpected(StoreError::symlink(std::string(path)));
  }
  return {};
}

Result<void, StoreError> check_root_path_chain(std::string_view path, FileOps& ops) {
  TRY(refuse_nul(path));
  std::string absolute(path);
  if (path.empty() || path.front() != '/') {
    auto cwd = ops.getcwd();
    if (!cwd) return unexpected(read_failed(path, cwd.error()));
    absolute = *cwd + (path.empty() ? "" : "/" + std::string(path));
  }
  std::string prefix;
  for (const PathComponent& part : path_components(absolute)) {
    switch (part.kind) {
      case PathComponent::Kind::kRoot:
        prefix = "/";
        continue;
      case PathComponent::Kind::kCurrent:
        continue;
      case PathComponent::Kind::kParent:
        return unexpected(StoreError::unsafe_path(std::string(path)));
      case PathComponent::Kind::kNormal:
        break;
    }
    if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
    prefix.append(part.text);
    TRY(check_file_not_symlink(prefix, ops));
  }
  return {};
}

Result<std::string, StoreError> resolve_vault_root(std::string_view path, FileOps& ops) {
  auto resolve = [&](std::string_view p) -> Result<std::string, StoreError> {
    TRY(check_root_path_chain(p, ops));
    auto canonical = ops.realpath(std::string(p));
    if (!canonical) return unexpected(read_failed(path, canonical.error()));
    return std::move(*canonical);
  };
  std::string first = TRY(resolve(path));
  std::string second = TRY(resolve(first));
  if (clean_path_lexically(first) != clean_path_lexically(second)) {
    return unexpected(StoreError::root_changed(std::string(path)));
  }
  return second;
}

Result<LegacyLayout, StoreError> scan_entries_dir(int root, std::string_view root_path,
                                                  FileOps& ops) {
  std::vector<WalkItem> entry_items;
  auto entries =
      open_dir_beneath(root, "entries", join_vault_path(root_path, "entries"), false, ops);
  if (entries) {
    std::uint64_t path_text = 0;
    WalkLimits limits{kWalkMaxDepth, kWalkMaxEntries, false};
    TRY(walk_vault_dir(entries->get(), "entries", root_path, entry_items, path_text, 1, limits,
                       ops));
  } else if (!(entries.error().kind == StoreErrorKind::kReadFailed &&
               entries.error().io.os_code == ENOENT)) {
    return unexpected(std::move(entries).error());
  }
  std::vector<WalkItem> root_items = TRY(enumerate_dir_names(root, root_path, ops));
  for (const WalkItem& item : root_items) {
    std::size_t depth = path_components(item.path).size();
    if (starts_with_entries(item.path)) --depth;
    if (depth > 64) return unexpected(StoreError::resource_limit());
  }
  auto age_file = [](const WalkItem& item) {
    return item.is_file && utf8_lossy(last_component(item.path)).ends_with(".age");
  };
  bool entries_present = false;
  for (const WalkItem& item : entry_items) {
    if (age_file(item) && starts_with_entries(item.path)) entries_present = true;
  }
  bool legacy_present = false;
  for (const WalkItem& item : root_items) {
    if (!age_file(item) || starts_with_entries(item.path)) continue;
    std::string_view name = last_component(item.path);
    if (name == "identity.age" || name == "manifest.age") continue;
    legacy_present = true;
  }
  if (!legacy_present) return LegacyLayout::kClean;
  return entries_present ? LegacyLayout::kMixed : LegacyLayout::kLegacyOnly;
}

Result<LegacyLayout, StoreError> scan_top_level(int root, std::string_view root_path,
                                                FileOps& ops) {
  std::vector<WalkItem> items;
  std::uint64_t path_text = 0;
  WalkLimits limits{kWalkMaxDepth, kWalkMaxEntries, true, false};
  // A failing listing is left to the whole walk, which reports it in its own order.
  if (!walk_vault_dir(root, "", root_path, items, path_text, 0, limits, ops)) {
    return scan_entries_dir(root, root_path, ops);
  }
  for (const WalkItem& item : items) {
    if (!item.is_file) {
      if (item.path == "entries" || item.path == ".git") continue;
      return scan_entries_dir(root, root_path, ops);
    }
    if (!utf8_lossy(item.path).ends_with(".age")) continue;
    if (item.path == "identity.age" || item.path == "manifest.age") continue;
    return scan_entries_dir(root, root_path, ops);
  }
  return LegacyLayout::kClean;
}

Result<VaultStore, StoreError> open_vault_store_read_only(std::string_view root, FileOps& ops,
                                                          const ReadOnlyOpenOptions& options) {
  TRY(refuse_nul(root));
  auto canonical_path = ops.realpath(std::string(root));
  if (!canonical_path) return unexpected(read_failed(root, canonical_path.error()));
  const std::string& canonical = *canonical_path;
  DirIdentity examined = TRY(check_vault_root_dir(canonical, ops));
  auto root_dir = std::make_shared<const UniqueFd>(TRY(open_vault_root_fd(canonical, ops)));
  int fd = root_dir->get();
  // Binds the descriptor to the directory whose path was examined.
  if (TRY(stat_acquired_root(fd, ops)) != examined) {
    return unexpected(StoreError::root_changed(std::string(root)));
  }
  TRY(check_path_not_symlink(canonical, ops));
  for (std::string_view required : {"config.yaml", "identity.age"}) {
    std::string display = join_vault_path(canonical, required);
    if (!TRY(require_vault_file(fd, required, display, ops))) {
      return unexpected(StoreError::required_file_missing(display));
    }
  }
  VaultConfig config;
  if (options.config_text) {
    config = TRY(parse_vault_config(*options.config_text));
  } else {
    SecretBytes config_text =
        TRY(read_vault_file(fd, "config.yaml", join_vault_path(canonical, "config.yaml"), ops));
    config = TRY(parse_vault_config(as_text(config_text.span())));
  }
  bool recipients = TRY(
      require_vault_file(fd, "recipients.txt", join_vault_path(canonical, "recipients.txt"), ops));
  LegacyLayout layout = TRY(options.light_scan ? scan_top_level(fd, canonical, ops)
                                               : scan_entries_dir(fd, canonical, ops));
  TRY(check_file_not_symlink(root, ops));

  VaultStore store;
  store.root_ = canonical;
  store.requested_root_ = std::string(root);
  store.config_ = std::move(config);
  store.root_dir_ = std::move(root_dir);
  store.recipients_present_ = recipients;
  store.legacy_layout_ = layout;
  store.ops_ = &ops;
  return store;
}

Result<SecretBytes, StoreError> read_root_file(const VaultStore& store, std::string_view name) {
  std::string display = join_vault_path(store.root(), name);
  UniqueFd fd = TRY(open_vault_file_at(store.root_fd(), name, display, store.ops()));
  BoundedRead read =
      TRY(read_fd_bounded(std::move(fd), display, kStoreFileLimit, nullptr, store.ops()));
  return std::move(read.bytes);
}

VaultLayoutFiles detect_vault_layout_files(std::string_view root, FileOps& ops) {
  VaultLayoutFiles found;
  auto exists = [&](std::string_view name, struct stat* out = nullptr) {
    struct stat st {};
    bool ok = ops.lstat(join_vault_path(root, name), st).has_value();
    if (out != nullptr) *out = st;
    return ok;
  };
  found.identity = exists("identity.age");
  found.config = exists("config.yaml");
  found.manifest = exists("manifest.age");
  found.recipients = exists("recipients.txt");
  struct stat entries {};
  if (exists("entries", &entries)) {
    if (S_ISLNK(entries.st_mode)) {
      found.entries = true;
    } else if (S_ISDIR(entries.st_mode)) {
      // A directory that cannot be listed may hold anything: it counts.
      auto listing = open_listing(join_vault_path(root, "entries"), ops);
      if (!listing) {
        found.entries = true;
      } else {
        auto name = next_name(*listing, ops);
        found.entries = !name || name->has_value();
      }
    }
  }
  found.marker = exists(".quillbox-zell");
  return found;
}

Result<bool, StoreError> probe_vault_dir(std::string_view root, FileOps& ops) {
  std::string entries_path = join_vault_path(root, "entries");
  struct stat st {};
  if (!ops.stat(entries_path, st) || !S_ISDIR(st.st_mode)) return false;
  auto entries = open_listing(entries_path, ops);
  if (!entries) return unexpected(read_failed(entries_path, entries.error()));
  std::size_t examined = 0;
  while (true) {
    auto shard = next_name(*entries, ops);
    if (!shard) return unexpected(read_failed(entries_path, shard.error()));
    if (!*shard) return false;
    std::string shard_path = join_vault_path(entries_path, (*shard)->name);
    if (!is_shard_name((*shard)->name)) continue;
    if (TRY(entry_type(**shard, shard_path, ops)) != DT_DIR) continue;
    auto files = open_listing(shard_path, ops);
    if (!files) return unexpected(read_failed(shard_path, files.error()));
    // Past the budget only the first name of each further shard is looked at.
    bool first_only = examined >= kProbeNameBudget;
    while (true) {
      auto file = next_name(*files, ops);
      if (!file) return unexpected(read_failed(shard_path, file.error()));
      if (!*file) break;
      ++examined;
      std::string file_path = join_vault_path(shard_path, (*file)->name);
      if (TRY(entry_type(**file, file_path, ops)) != DT_LNK &&
          is_pseudonymized_entry_path("entries/" + (*shard)->name + "/" + (*file)->name)) {
        return true;
      }
      if (first_only || examined >= kProbeNameBudget) break;
    }
  }
}

LayoutMarkerState read_layout_marker(std::string_view root, FileOps& ops) {
  // Only the first bytes decide, and a FIFO in the marker's place must not block the read.
  auto fd = ops.open(join_vault_path(root, kLayoutMarkerName), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (!fd) return LayoutMarkerState::kUnreadable;
  UniqueFd file(*fd, ops);
  std::string head(kLayoutMarkerContent.size(), '\0');
  std::size_t used = 0;
  while (used < head.size()) {
    auto n = ops.read(file.get(), std::span(reinterpret_cast<std::uint8_t*>(head.data()) + used,
                                            head.size() - used));
    if (!n) {
      if (n.error().code == EINTR) continue;
      return LayoutMarkerState::kUnreadable;
    }
    if (*n == 0) break;
    used += *n;
  }
  return head.substr(0, used) == kLayoutMarkerContent ? LayoutMarkerState::kPresent
                                                      : LayoutMarkerState::kNotPresent;
}

}  // namespace quillbox::store
