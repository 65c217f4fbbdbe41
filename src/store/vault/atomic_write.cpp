#include "store/vault/atomic_write.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "base/utf8.hpp"
#include "store/vault/vault_files.hpp"

namespace quillbox::store {
namespace {

constexpr int kTempAttempts = 32;
constexpr int kTempFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

std::atomic<std::uint64_t> replace_counter{0};
std::atomic<std::uint64_t> create_counter{0};
std::atomic<std::uint64_t> by_path_counter{0};

// The last component when it is a plain name in UTF-8.
std::optional<std::string> plain_file_name(std::string_view path) {
  std::vector<PathComponent> parts = path_components(path);
  if (parts.empty() || parts.back().kind != PathComponent::Kind::kNormal) return std::nullopt;
  std::string_view name = parts.back().text;
  if (!is_valid_utf8(name) || name.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(name);
}

std::string temp_name(std::string_view name, std::atomic<std::uint64_t>& counter) {
  return "." + std::string(name) + ".tmp-" + std::to_string(::getpid()) + "-" +
         std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
}

StoreError write_failed(std::string_view path, IoError io) {
  return StoreError::write_failed(std::string(path), std::move(io));
}
StoreError write_failed(std::string_view path, Errno e) {
  return write_failed(path, IoError::from(e));
}

struct TempFile {
  UniqueFd fd;
  std::string name;
};

// Creates a temporary file in dir exclusively; nothing when every name tried was taken.
Result<std::optional<TempFile>, StoreError> create_temp(int dir, std::string_view path,
                                                        std::string_view name,
                                                        std::atomic<std::uint64_t>& counter,
                                                        FileOps& ops) {
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string temp = temp_name(name, counter);
    auto fd = ops.openat(dir, temp, kTempFlags, kPrivateFileMode);
    if (fd) return std::optional<TempFile>(TempFile{UniqueFd(*fd, ops), std::move(temp)});
    if (fd.error().code != EEXIST) return unexpected(write_failed(path, fd.error()));
  }
  return std::optional<TempFile>();
}

Result<void, IoError> fchmod_retrying(int fd, mode_t mode, FileOps& ops) {
  while (true) {
    auto changed = ops.fchmod(fd, mode);
    if (changed) return {};
    if (changed.error().code != EINTR) return unexpected(IoError::from(changed.error()));
  }
}

// Removes the temporary name (already gone after a rename) and syncs the directory.
Result<void, StoreError> remove_temp(int dir, std::string_view path, const std::string& temp,
                                     FileOps& ops) {
  auto removed = ops.unlinkat(dir, temp, 0);
  if (!removed && removed.error().code != ENOENT) {
    return unexpected(write_failed(path, removed.error()));
  }
  auto synced = sync_retrying(dir, ops);
  if (!synced) return unexpected(write_failed(path, std::move(synced).error()));
  return {};
}

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The process id in a temporary name, when it has one.
std::optional<pid_t> temporary_name_pid(std::string_view name) {
  // Most names a walk asks about are entries: the first byte settles them.
  if (!name.starts_with('.')) return std::nullopt;
  std::size_t mark = name.rfind(".tmp-");
  if (mark == std::string_view::npos || mark == 0) return std::nullopt;
  std::string_view rest = name.substr(mark + 5);
  std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view pid = rest.substr(0, dash);
  std::string_view tail = rest.substr(dash + 1);
  std::string_view counter = tail.substr(0, tail.find('-'));
  if (counter.size() < tail.size()) {
    std::string_view random = tail.substr(counter.size() + 1);
    if (random.size() != 16 || !std::all_of(random.begin(), random.end(), [](char c) {
          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        })) {
      return std::nullopt;
    }
  }
  if (!all_digits(pid) || pid.size() > 9 || !all_digits(counter)) return std::nullopt;
  return static_cast<pid_t>(std::stol(std::string(pid)));
}

}  // namespace

bool is_temporary_file_name(std::string_view name) { return temporary_name_pid(name).has_value(); }

void remove_stale_temporary_files(int dir, FileOps& ops) {
  remove_stale_temporary_files_of(dir, {}, ops);
}

void remove_stale_temporary_files_of(int dir, std::string_view target, FileOps& ops) {
  const std::string prefix = target.empty() ? std::string() : "." + std::string(target) + ".tmp-";
  auto fresh = ops.openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (!fresh) return;
  auto stream = ops.fdopendir(*fresh);
  if (!stream) {
    (void)ops.close(*fresh);
    return;
  }
  UniqueDir listing(*stream, ops);
  std::vector<std::string> stale;
  while (true) {
    auto next = ops.readdir(listing.get());
    if (!next || !*next) break;
    if (!(*next)->name.starts_with(prefix)) continue;
    std::optional<pid_t> pid = temporary_name_pid((*next)->name);
    // A writer that is still running owns its name; so may one of this process's threads.
    if (!pid || *pid == ::getpid() || ::kill(*pid, 0) == 0 || errno != ESRCH) continue;
    stale.push_back(std::move((*next)->name));
  }
  bool removed = false;
  for (const std::string& name : stale) {
    struct stat st {};
    if (!ops.fstatat(dir, name, st, AT_SYMLINK_NOFOLLOW) || !S_ISREG(st.st_mode)) continue;
    removed = ops.unlinkat(dir, name, 0).has_value() || removed;
  }
  if (removed) (void)sync_retrying(dir, ops);
}

Result<void, StoreError> check_replace_target(int dir, std::string_view path, FileOps& ops) {
  std::optional<std::string> name = plain_file_name(path);
  if (!name) return unexpected(StoreError::unsafe_path(utf8_lossy(path)));
  struct stat st {};
  auto status = ops.fstatat(dir, *name, st, AT_SYMLINK_NOFOLLOW);
  if (!status) {
    if (status.error().code == ENOENT) return {};
    return unexpected(write_failed(path, status.error()));
  }
  if (S_ISLNK(st.st_mode)) return unexpected(StoreError::symlink(std::string(path)));
  if (!S_ISREG(st.st_mode)) return unexpected(StoreError::not_regular_file(std::string(path)));
  return {};
}

PreparedFile::PreparedFile(PreparedFile&& other) noexcept
    : dir_(other.dir_),
      path_(std::move(other.path_)),
      name_(std::move(other.name_)),
      temp_(std::move(other.temp_)),
      ops_(other.ops_),
      pending_(other.pending_) {
  other.pending_ = false;
}

PreparedFile::~PreparedFile() {
  if (pending_) (void)remove_temp(dir_, path_, temp_, *ops_);
}

Result<PreparedFile, StoreError> prepare_store_file(std::string_view path, ByteView data, int dir,
                                                    FileOps& ops) {
  std::optional<std::string> name = plain_file_name(path);
  if (!name) return unexpected(StoreError::unsafe_path(utf8_lossy(path)));
  TRY(check_replace_target(dir, path, ops));
  std::optional<TempFile> temp = TRY(create_temp(dir, path, *name, replace_counter, ops));
  if (!temp)
    return unexpected(write_failed(path, IoError::with_message("temporary name exhausted")));
  // From here a failure removes the temporary file as the prepared file goes.
  PreparedFile file(dir, path, std::move(*name), temp->name, ops);
  auto as_write_failed = [path](IoError e) { return write_failed(path, std::move(e)); };
  int fd = temp->fd.get();
  TRY_MAP(fchmod_retrying(fd, kPrivateFileMode, ops), as_write_failed);
  TRY_MAP(write_all(fd, data, ops), as_write_failed);
  TRY_MAP(sync_retrying(fd, ops), as_write_failed);
  auto closed = temp->fd.close();
  if (!closed) return unexpected(write_failed(path, closed.error()));
  return file;
}

Result<void, StoreError> publish_prepared_file(PreparedFile& file) {
  if (!file.pending_) return {};
  // A link planted while the file was written is refused here, before the rename.
  TRY(check_replace_target(file.dir_, file.path_, *file.ops_));
  auto moved = file.ops_->renameat(file.dir_, file.temp_, file.dir_, file.name_);
  if (!moved) return unexpected(write_failed(file.path_, moved.error()));
  file.pending_ = false;
  return {};
}

Result<void, StoreError> write_store_file_atomic(std::string_view path, ByteView data, int dir,
                                                 bool published_counts, FileOps& ops) {
  PreparedFile file = TRY(prepare_store_file(path, data, dir, ops));
  TRY(publish_prepared_file(file));
  // The rename took the temporary name with it, and this one sync makes both durable.
  auto synced = sync_retrying(dir, ops);
  if (!synced && !published_counts)
    return unexpected(write_failed(path, std::move(synced).error()));
  return {};
}

Result<void, StoreError> create_entry_file(std::string_view path, ByteView data, int dir,
                                           FileOps& ops) {
  std::optional<std::string> name = plain_file_name(path);
  if (!name) {
    return unexpected(write_failed(path, IoError::with_message("entry filename is not UTF-8")));
  }
  std::optional<TempFile> temp = TRY(create_temp(dir, path, *name, create_counter, ops));
  if (!temp) {
    return unexpected(write_failed(
        path, IoError::with_message("could not allocate a unique temporary entry path")));
  }
  auto as_write_failed = [path](IoError e) { return write_failed(path, std::move(e)); };
  auto publish = [&]() -> Result<void, StoreError> {
    int fd = temp->fd.get();
    TRY_MAP(write_all(fd, data, ops), as_write_failed);
    TRY_MAP(sync_retrying(fd, ops), as_write_failed);
    auto linked = ops.linkat(dir, temp->name, dir, *name, 0);
    if (!linked) {
      if (linked.error().code == EEXIST) {
        return unexpected(
            StoreError::invalid_config("entry replacement is not part of the new-entry slice"));
      }
      return unexpected(write_failed(path, linked.error()));
    }
    TRY_MAP(sync_retrying(dir, ops), as_write_failed);
    auto closed = temp->fd.close();
    if (!closed) return unexpected(write_failed(path, closed.error()));
    return {};
  };
  Result<void, StoreError> published = publish();
  temp->fd.reset();
  // The target, once linked, holds the data; only the temporary name goes.
  (void)ops.unlinkat(dir, temp->name, 0);
  auto synced = sync_retrying(dir, ops);
  if (!published) return published;
  if (!synced) return unexpected(write_failed(path, std::move(synced).error()));
  return {};
}

Result<void, IoError> write_file_atomic_by_path(std::string_view path, ByteView data,
                                                FileOps& ops) {
  std::uint8_t random[8];
  auto filled = ops.fill_random(random);
  if (!filled) return unexpected(IoError::from(filled.error()));
  std::uint64_t number = 0;
  for (std::uint8_t b : random) number = number << 8 | b;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(number));
  std::string suffix = std::to_string(::getpid()) + "-" +
                       std::to_string(by_path_counter.fetch_add(1, std::memory_order_relaxed)) +
                       "-" + hex;

  std::string dir = parent_directory(path);
  std::vector<PathComponent> parts = path_components(path);
  std::string name = !parts.empty() && parts.back().kind == PathComponent::Kind::kNormal
                         ? utf8_lossy(parts.back().text)
                         : std::string();
  std::string temp = (dir == "/" ? "/" : dir + "/") + "." + name + ".tmp-" + suffix;
  return replace_file_through(temp, std::string(path), as_text(data), ops);
}

}  // namespace quillbox::store
