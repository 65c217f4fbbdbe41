#include "base/files.hpp"

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "base/file_write_gate.hpp"
#include "base/secret.hpp"

namespace quillbox {
namespace {

constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr std::string_view kTempPrefix = ".quillbox-tmp-";
constexpr int kTempNameAttempts = 128;
constexpr std::size_t kWipeChunk = 4096;

// A no-follow open of a symbolic link fails with ELOOP; that is a refusal, not an I/O error.
SafeFileError open_error(Errno e) {
  if (e.code == ELOOP) return SafeFileError::not_regular_file();
  return SafeFileError::from(e);
}

IoError file_exceeds(std::uint64_t limit) {
  return IoError::with_message("file exceeds " + std::to_string(limit) + " bytes");
}

// ".quillbox-tmp-" + 6 random letters and digits in dir.
Result<std::string, IoError> temp_path_in(FileOps& ops, const std::string& dir) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::uint8_t random[6];
  auto filled = ops.fill_random(random);
  if (!filled) return unexpected(IoError::from(filled.error()));
  std::string name(kTempPrefix);
  for (std::uint8_t b : random) name.push_back(kAlphabet[b % 62]);
  return dir == "/" ? "/" + name : dir + "/" + name;
}

Result<void, IoError> sync_directory(FileOps& ops, const std::string& dir) {
  auto dir_fd = ops.open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!dir_fd) return unexpected(IoError::from(dir_fd.error()));
  UniqueFd guard(*dir_fd, ops);
  return sync_retrying(guard.get(), ops);
}

Result<void, IoError> zero_fill(FileOps& ops, int fd, std::uint64_t count) {
  auto moved = ops.lseek(fd, 0, SEEK_SET);
  if (!moved) return unexpected(IoError::from(moved.error()));
  static const std::uint8_t kZeros[kWipeChunk] = {};
  while (count > 0) {
    std::size_t n = count < kWipeChunk ? static_cast<std::size_t>(count) : kWipeChunk;
    TRY(write_all(fd, std::span(kZeros, n), ops));
    count -= n;
  }
  return sync_retrying(fd, ops);
}

// mkdir -p with one mode for every new directory; existing directories are accepted.
Result<void, IoError> make_dirs(FileOps& ops, const std::string& path, mode_t mode) {
  std::string cleaned = clean_path_lexically(path);
  std::string prefix;
  std::size_t pos = 0;
  if (!cleaned.empty() && cleaned[0] == '/') {
    prefix = "/";
    pos = 1;
  }
  while (pos <= cleaned.size()) {
    std::size_t slash = cleaned.find('/', pos);
    if (slash == std::string::npos) slash = cleaned.size();
    std::string component = cleaned.substr(pos, slash - pos);
    pos = slash + 1;
    if (component.empty() || component == ".") continue;
    if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
    prefix += component;
    auto made = ops.mkdir(prefix, mode);
    if (made || component == "..") continue;
    if (made.error().code != EEXIST) return unexpected(IoError::from(made.error()));
    struct stat st {};
    auto status = ops.stat(prefix, st);
    if (!status) return unexpected(IoError::from(status.error()));
    if (!S_ISDIR(st.st_mode)) return unexpected(IoError::from_errno(EEXIST));
  }
  return {};
}

}  // namespace

Result<void, IoError> write_all(int fd, std::span<const std::uint8_t> data, FileOps& ops) {
  while (!data.empty()) {
    auto n = ops.write(fd, data);
    if (!n) {
      if (n.error().code == EINTR) continue;
      return unexpected(IoError::from(n.error()));
    }
    if (*n == 0) return unexpected(IoError::short_write());
    data = data.subspan(*n);
  }
  return {};
}

Result<void, IoError> sync_retrying(int fd, FileOps& ops) {
  while (true) {
    auto synced = ops.fsync(fd);
    if (synced) return {};
    if (synced.error().code != EINTR) return unexpected(IoError::from(synced.error()));
  }
}

std::string IoError::text() const {
  if (os_code == 0) return message;
  const char* description = strerrordesc_np(os_code);
  std::string text =
      description != nullptr ? description : "Unknown error " + std::to_string(os_code);
  return text + " (os error " + std::to_string(os_code) + ")";
}

std::string go_style_io_error(const IoError& error) {
  std::string text = error.text();
  std::size_t cut = text.find(" (os error ");
  if (cut != std::string::npos) text.resize(cut);
  // The system's messages are ASCII; only their first letter changes.
  if (error.os_code != 0 && !text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

std::optional<std::string_view> go_errno_wording(int code) {
  switch (code) {
    case ENOENT:
      return "no such file or directory";
    case EACCES:
    case EPERM:
      return "permission denied";
    case EISDIR:
      return "is a directory";
    case ENOTDIR:
      return "not a directory";
    case ENAMETOOLONG:
      return "file name too long";
    case ELOOP:
      return "too many levels of symbolic links";
    default:
      return std::nullopt;
  }
}

std::string SafeFileError::text() const {
  if (kind == Kind::kNotRegularFile) return "refusing a symlinked or non-regular target";
  return go_style_io_error(io);
}

Result<std::optional<UniqueFd>, SafeFileError> open_file_nofollow(const std::string& path,
                                                                  FileOps& ops) {
  auto fd = ops.open(path, kReadFlags);
  if (!fd) {
    if (fd.error().code == ENOENT) return std::optional<UniqueFd>();
    return unexpected(open_error(fd.error()));
  }
  UniqueFd file(*fd, ops);
  struct stat st {};
  auto status = ops.fstat(file.get(), st);
  if (!status) return unexpected(SafeFileError::from(status.error()));
  if (!S_ISREG(st.st_mode)) return unexpected(SafeFileError::not_regular_file());
  return std::optional<UniqueFd>(std::move(file));
}

Result<std::optional<std::string>, SafeFileError> read_file_bounded(const std::string& path,
                                                                    std::uint64_t limit,
                                                                    FileOps& ops) {
  std::optional<UniqueFd> file = TRY(open_file_nofollow(path, ops));
  if (!file) return std::optional<std::string>();
  struct stat st {};
  auto status = ops.fstat(file->get(), st);
  if (!status) return unexpected(SafeFileError::from(status.error()));
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    return unexpected(SafeFileError::from(file_exceeds(limit)));
  }
  // One byte past the limit tells a file that grew since the status was read.
  std::uint64_t want = limit == std::numeric_limits<std::uint64_t>::max() ? limit : limit + 1;
  std::string content;
  content.resize(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size) + 1, want));
  std::size_t used = 0;
  while (used < want) {
    if (used == content.size()) {
      content.resize(std::min<std::uint64_t>(content.size() * 2 + 64, want));
    }
    auto n = ops.read(file->get(), std::span(reinterpret_cast<std::uint8_t*>(content.data()) + used,
                                             content.size() - used));
    if (!n) {
      if (n.error().code == EINTR) continue;
      return unexpected(SafeFileError::from(n.error()));
    }
    if (*n == 0) break;
    used += *n;
  }
  if (used > limit) return unexpected(SafeFileError::from(file_exceeds(limit)));
  content.resize(used);
  return std::optional<std::string>(std::move(content));
}

Result<UniqueFd, SafeFileError> open_private_file_append(const std::string& path, FileOps& ops) {
  TRY_MAP(gate_file_write(path), [](IoError e) { return SafeFileError::from(std::move(e)); });
  auto fd = ops.open(path, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                     kPrivateFileMode);
  if (!fd) return unexpected(open_error(fd.error()));
  UniqueFd file(*fd, ops);
  struct stat st {};
  auto status = ops.fstat(file.get(), st);
  if (!status) return unexpected(SafeFileError::from(status.error()));
  if (!S_ISREG(st.st_mode)) return unexpected(SafeFileError::not_regular_file());
  return file;
}

Result<void, SafeFileError> check_replace_target(const std::string& path, FileOps& ops) {
  struct stat st {};
  auto status = ops.lstat(path, st);
  if (!status) {
    if (status.error().code == ENOENT) return {};
    return unexpected(SafeFileError::from(status.error()));
  }
  if (!S_ISREG(st.st_mode)) return unexpected(SafeFileError::not_regular_file());
  return {};
}

Result<void, SafeFileError> write_file_atomic(const std::string& path, std::string_view bytes,
                                              FileOps& ops) {
  auto as_safe = [](IoError e) { return SafeFileError::from(std::move(e)); };
  TRY(check_replace_target(path, ops));
  TRY_MAP(gate_file_write(path), as_safe);
  std::string dir = parent_directory(path);
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    std::string temp_path = TRY_MAP(temp_path_in(ops, dir), as_safe);
    auto replaced = replace_file_through(temp_path, path, bytes, ops);
    // A name taken by someone else is the only failure worth another name.
    if (!replaced && replaced.error().os_code == EEXIST) continue;
    if (!replaced) return unexpected(as_safe(std::move(replaced).error()));
    return {};
  }
  return unexpected(as_safe(IoError::from_errno(EEXIST)));
}

namespace {

// Creates temp_path exclusively with mode exactly 0600, writes bytes, syncs and closes it, then
// hands it to `publish`; the temporary file is removed when any step fails.
template <typename Publish>
Result<void, IoError> write_private_temp(const std::string& temp_path, std::string_view bytes,
                                         FileOps& ops, Publish&& publish) {
  auto fd =
      ops.open(temp_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
  if (!fd) return unexpected(IoError::from(fd.error()));
  UniqueFd file(*fd, ops);
  auto written = [&]() -> Result<void, IoError> {
    // The creation mode is narrowed by the umask; the file must end exactly private.
    if (auto changed = ops.fchmod(file.get(), kPrivateFileMode); !changed) {
      return unexpected(IoError::from(changed.error()));
    }
    TRY(write_all(file.get(), as_bytes(bytes), ops));
    TRY(sync_retrying(file.get(), ops));
    if (auto closed = file.close(); !closed) return unexpected(IoError::from(closed.error()));
    return publish();
  }();
  if (!written) {
    file.reset();
    (void)ops.unlink(temp_path);
  }
  return written;
}

}  // namespace

Result<void, IoError> replace_file_through(const std::string& temp_path, const std::string& path,
                                           std::string_view bytes, FileOps& ops) {
  TRY(write_private_temp(temp_path, bytes, ops, [&]() -> Result<void, IoError> {
    if (auto renamed = ops.rename(temp_path, path); !renamed) {
      return unexpected(IoError::from(renamed.error()));
    }
    return {};
  }));
  // The rename is durable only once the directory entry is on disk.
  return sync_directory(ops, parent_directory(path));
}

Result<void, SafeFileError> write_new_file_atomic(const std::string& path, std::string_view bytes,
                                                  FileOps& ops) {
  auto as_safe = [](IoError e) { return SafeFileError::from(std::move(e)); };
  TRY_MAP(gate_file_write(path), as_safe);
  std::string dir = parent_directory(path);
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    std::string temp_path = TRY_MAP(temp_path_in(ops, dir), as_safe);
    bool linking = false;
    // A hard link never replaces what is at path, whatever it is (a link, a file written since
    // the caller looked): the content appears whole under the new name or not at all.
    auto created = write_private_temp(temp_path, bytes, ops, [&]() -> Result<void, IoError> {
      linking = true;
      auto linked = ops.linkat(AT_FDCWD, temp_path, AT_FDCWD, path, 0);
      if (linked) {
        (void)ops.unlink(temp_path);
        return {};
      }
      // File systems without hard links (FAT, some network mounts): a rename onto a name that
      // was free a moment ago is the closest they offer.
      int code = linked.error().code;
      struct stat st {};
      if ((code == EPERM || code == EOPNOTSUPP) && !ops.lstat(path, st)) {
        if (auto renamed = ops.rename(temp_path, path); renamed) return {};
      }
      return unexpected(IoError::from(linked.error()));
    });
    // A temporary name taken by someone else is the only failure worth another name.
    if (!created && !linking && created.error().os_code == EEXIST) continue;
    if (!created) return unexpected(as_safe(std::move(created).error()));
    TRY_MAP(sync_directory(ops, dir), as_safe);
    return {};
  }
  return unexpected(as_safe(IoError::from_errno(EEXIST)));
}

Result<void, SafeFileError> wipe_and_remove_file(const std::string& path, std::uint64_t cap,
                                                 FileOps& ops) {
  TRY_MAP(gate_file_write(path), [](IoError e) { return SafeFileError::from(std::move(e)); });
  std::optional<SafeFileError> first_error;
  auto fd = ops.open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (!fd) {
    first_error = open_error(fd.error());
  } else {
    UniqueFd file(*fd, ops);
    struct stat st {};
    auto status = ops.fstat(file.get(), st);
    if (!status) {
      first_error = SafeFileError::from(status.error());
    } else if (!S_ISREG(st.st_mode)) {
      first_error = SafeFileError::not_regular_file();
    } else {
      auto wiped = zero_fill(ops, file.get(), std::min<std::uint64_t>(st.st_size, cap));
      if (!wiped) first_error = SafeFileError::from(std::move(wiped).error());
    }
  }
  auto removed = ops.unlink(path);
  if (first_error) return unexpected(std::move(*first_error));
  if (!removed) return unexpected(SafeFileError::from(removed.error()));
  return {};
}

Result<void, IoError> ensure_private_dir(const std::string& path, FileOps& ops) {
  struct stat st {};
  if (!ops.stat(path, st)) {
    std::string inside = path.empty() || path.back() == '/' ? path + "x" : path + "/x";
    TRY(gate_file_write(inside));
  }
  return make_dirs(ops, path, kPrivateDirMode);
}

Result<void, PathFailure> create_dirs_nofollow(const std::string& path, mode_t mode, FileOps& ops) {
  std::string absolute = path;
  if (path.empty() || path[0] != '/') {
    auto cwd = ops.getcwd();
    if (!cwd) return unexpected(PathFailure{path, go_style_io_error(IoError::from(cwd.error()))});
    absolute = *cwd + "/" + path;
  }
  std::string cleaned = clean_path_lexically(absolute);
  std::string prefix = "/";
  std::size_t pos = 1;
  while (pos <= cleaned.size()) {
    std::size_t slash = cleaned.find('/', pos);
    if (slash == std::string::npos) slash = cleaned.size();
    std::string component = cleaned.substr(pos, slash - pos);
    pos = slash + 1;
    if (component.empty() || component == "." || component == "..") continue;
    if (prefix.back() != '/') prefix.push_back('/');
    prefix += component;
    auto failure = [&](std::string message) {
      return unexpected(PathFailure{prefix, std::move(message)});
    };
    // Decides on the prefix's status; loops once more when a racing mkdir made it exist.
    for (bool created_race = false;;) {
      struct stat st {};
      auto status = ops.lstat(prefix, st);
      if (!status) {
        if (status.error().code != ENOENT || created_race) {
          return failure(go_style_io_error(IoError::from(status.error())));
        }
        auto made = ops.mkdir(prefix, mode);
        if (made) break;
        if (made.error().code != EEXIST) {
          return failure(go_style_io_error(IoError::from(made.error())));
        }
        created_race = true;
        continue;
      }
      if (S_ISDIR(st.st_mode)) break;
      if (S_ISLNK(st.st_mode)) {
        // System locations link through root-owned links; anyone else's link is refused.
        if (st.st_uid != 0) return failure("too many levels of symbolic links");
        auto resolved = ops.realpath(prefix);
        if (!resolved) return failure(go_style_io_error(IoError::from(resolved.error())));
        prefix = *resolved;
        break;
      }
      return failure("not a directory");
    }
  }
  return {};
}

std::string parent_directory(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string clean_path_lexically(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(parts[i]);
  }
  return out.empty() ? "." : out;
}

}  // namespace quillbox
