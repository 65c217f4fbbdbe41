#include "cli/commands/agent/agent_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <span>
#include <vector>

#include "base/hex.hpp"

namespace quillbox::cli::agent {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Result<void, IoError> create_dirs(const std::string& dir, mode_t mode, FileOps& ops) {
  if (dir.empty() || dir == "." || dir == "/") return {};
  struct stat st {};
  if (ops.fstatat(AT_FDCWD, dir, st, 0)) {
    if (S_ISDIR(st.st_mode)) return {};
    return unexpected(IoError::from_errno(ENOTDIR));
  }
  std::string parent = parent_directory(dir);
  if (parent != dir) {
    if (auto made = create_dirs(parent, mode, ops); !made) return made;
  }
  auto made = ops.mkdirat(AT_FDCWD, dir, mode);
  if (!made && made.error().code != EEXIST) return unexpected(IoError::from(made.error()));
  return {};
}

std::string parent_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Result<void, IoError> write_fd(int fd, std::string_view bytes, FileOps& ops) {
  return write_all(fd, as_bytes(bytes), ops);
}

}  // namespace

std::string join_path(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return std::string(dir) + std::string(name);
  return std::string(dir) + "/" + std::string(name);
}

std::string clean_slash_path(std::string_view path) {
  bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(start, end - start);
    if (piece.empty() || piece == ".") {
      // skipped
    } else if (piece == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(piece);
      }
    } else {
      kept.push_back(piece);
    }
    start = end + 1;
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  if (out.empty()) return ".";
  return out;
}

Result<std::string, IoError> read_whole_file(const std::string& path, FileOps& ops) {
  auto fd = ops.openat(AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
  if (!fd) return unexpected(IoError::from(fd.error()));
  UniqueFd owned(*fd, ops);
  struct stat st {};
  if (auto stated = ops.fstat(*fd, st); !stated) return unexpected(IoError::from(stated.error()));
  if (S_ISDIR(st.st_mode)) return unexpected(IoError::from_errno(EISDIR));
  std::string out;
  std::array<std::uint8_t, 65536> buffer{};
  while (true) {
    auto got = ops.read(*fd, buffer);
    if (!got) {
      if (got.error().code == EINTR) continue;
      return unexpected(IoError::from(got.error()));
    }
    if (*got == 0) break;
    out.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
  return out;
}

Result<std::optional<std::string>, std::string> read_client_config(const std::string& path,
                                                                   FileOps& ops) {
  struct stat st {};
  auto stated = ops.fstatat(AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW);
  if (!stated) {
    if (stated.error().code == ENOENT) return std::optional<std::string>();
    return unexpected(IoError::from(stated.error()).text());
  }
  if (S_ISLNK(st.st_mode)) return unexpected("refusing symlink " + path);
  if (!S_ISREG(st.st_mode)) return unexpected(path + " is not a regular file");
  auto bytes = read_whole_file(path, ops);
  if (!bytes) return unexpected(bytes.error().text());
  return std::optional<std::string>(std::move(*bytes));
}

Result<void, std::string> create_parent_dirs(const std::string& path, mode_t mode, FileOps& ops) {
  std::string parent = parent_of(path);
  if (parent.empty()) return {};
  if (auto made = create_dirs(parent, mode, ops); !made) {
    return unexpected("create directory: " + made.error().text());
  }
  return {};
}

Result<void, std::string> write_agent_file(const std::string& path, std::string_view bytes,
                                           FileOps& ops) {
  if (auto made = create_parent_dirs(path, kPrivateDirMode, ops); !made) return made;
  auto fd = ops.openat(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                       kPrivateFileMode);
  if (!fd) return unexpected("write file: " + IoError::from(fd.error()).text());
  UniqueFd owned(*fd, ops);
  if (auto written = write_fd(*fd, bytes, ops); !written) {
    return unexpected("write file: " + written.error().text());
  }
  return {};
}

Result<void, std::string> write_agent_file_atomic(const std::string& path, std::string_view bytes,
                                                  FileOps& ops) {
  if (auto made = create_parent_dirs(path, kPrivateDirMode, ops); !made) return made;
  mode_t mode = kPrivateFileMode;
  struct stat st {};
  if (ops.fstatat(AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW) && S_ISREG(st.st_mode)) {
    mode = st.st_mode & 07777;
  }
  std::array<std::uint8_t, 8> random{};
  if (auto filled = ops.fill_random(random); !filled) {
    return unexpected("write file: " + IoError::from(filled.error()).text());
  }
  std::string temp = path + ".tmp-" + hex_encode(random);
  auto fd = ops.openat(AT_FDCWD, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       kPrivateFileMode);
  if (!fd) return unexpected("write file: " + IoError::from(fd.error()).text());
  auto fail = [&](const IoError& error) -> Result<void, std::string> {
    (void)ops.unlinkat(AT_FDCWD, temp, 0);
    return unexpected("write file: " + error.text());
  };
  {
    UniqueFd owned(*fd, ops);
    if (auto chmodded = ops.fchmod(*fd, mode); !chmodded)
      return fail(IoError::from(chmodded.error()));
    if (auto written = write_fd(*fd, bytes, ops); !written) return fail(written.error());
    if (auto synced = sync_retrying(*fd, ops); !synced) return fail(synced.error());
  }
  if (auto renamed = ops.renameat(AT_FDCWD, temp, AT_FDCWD, path); !renamed) {
    return fail(IoError::from(renamed.error()));
  }
  return {};
}

Result<void, std::string> ensure_agent_config_dir(const std::string& path, FileOps& ops) {
  std::string parent = parent_of(path);
  if (parent.empty()) return {};
  if (auto made = create_dirs(parent, 0777, ops); !made) {
    return unexpected("create config directory: " + made.error().text());
  }
  return {};
}

}  // namespace quillbox::cli::agent
