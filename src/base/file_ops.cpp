#include "base/file_ops.hpp"

#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace quillbox {
namespace {

SysResult<void> check(int rc) {
  if (rc < 0) return unexpected(Errno{errno});
  return {};
}

}  // namespace

SysResult<int> FileOps::openat(int dir_fd, const std::string& path, int flags, mode_t mode) {
  int fd = ::openat(dir_fd, path.c_str(), flags, mode);
  if (fd < 0) return unexpected(Errno{errno});
  return fd;
}

SysResult<void> FileOps::close(int fd) { return check(::close(fd)); }

SysResult<std::size_t> FileOps::read(int fd, std::span<std::uint8_t> out) {
  ssize_t n = ::read(fd, out.data(), out.size());
  if (n < 0) return unexpected(Errno{errno});
  return static_cast<std::size_t>(n);
}

SysResult<std::size_t> FileOps::write(int fd, std::span<const std::uint8_t> data) {
  ssize_t n = ::write(fd, data.data(), data.size());
  if (n < 0) return unexpected(Errno{errno});
  return static_cast<std::size_t>(n);
}

SysResult<off_t> FileOps::lseek(int fd, off_t offset, int whence) {
  off_t r = ::lseek(fd, offset, whence);
  if (r < 0) return unexpected(Errno{errno});
  return r;
}

SysResult<void> FileOps::fsync(int fd) { return check(::fsync(fd)); }
SysResult<void> FileOps::fstat(int fd, struct stat& out) { return check(::fstat(fd, &out)); }
SysResult<void> FileOps::fchmod(int fd, mode_t mode) { return check(::fchmod(fd, mode)); }
SysResult<void> FileOps::futimens(int fd, const struct timespec times[2]) {
  return check(::futimens(fd, times));
}

SysResult<void> FileOps::fstatat(int dir_fd, const std::string& path, struct stat& out, int flags) {
  return check(::fstatat(dir_fd, path.c_str(), &out, flags));
}

SysResult<void> FileOps::mkdirat(int dir_fd, const std::string& path, mode_t mode) {
  return check(::mkdirat(dir_fd, path.c_str(), mode));
}

SysResult<void> FileOps::renameat(int old_dir_fd, const std::string& old_path, int new_dir_fd,
                                  const std::string& new_path) {
  return check(::renameat(old_dir_fd, old_path.c_str(), new_dir_fd, new_path.c_str()));
}

SysResult<void> FileOps::exchangeat(int a_dir_fd, const std::string& a_path, int b_dir_fd,
                                    const std::string& b_path) {
  return check(::renameat2(a_dir_fd, a_path.c_str(), b_dir_fd, b_path.c_str(), RENAME_EXCHANGE));
}

SysResult<void> FileOps::linkat(int old_dir_fd, const std::string& old_path, int new_dir_fd,
                                const std::string& new_path, int flags) {
  return check(::linkat(old_dir_fd, old_path.c_str(), new_dir_fd, new_path.c_str(), flags));
}

SysResult<void> FileOps::unlinkat(int dir_fd, const std::string& path, int flags) {
  return check(::unlinkat(dir_fd, path.c_str(), flags));
}

SysResult<int> FileOps::dup_cloexec(int fd) {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return unexpected(Errno{errno});
  return copy;
}

SysResult<void> FileOps::flock(int fd, int operation) { return check(::flock(fd, operation)); }

SysResult<DIR*> FileOps::fdopendir(int fd) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) return unexpected(Errno{errno});
  return dir;
}

SysResult<std::optional<DirEntry>> FileOps::readdir(DIR* dir) {
  errno = 0;
  const struct dirent* entry = ::readdir(dir);
  if (entry == nullptr) {
    if (errno != 0) return unexpected(Errno{errno});
    return std::optional<DirEntry>();
  }
  return std::optional<DirEntry>(DirEntry{entry->d_name, entry->d_type});
}

void FileOps::closedir(DIR* dir) { (void)::closedir(dir); }

SysResult<std::string> FileOps::realpath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return unexpected(Errno{errno});
  return std::string(resolved.get());
}

SysResult<std::string> FileOps::getcwd() {
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (!cwd) return unexpected(Errno{errno});
  return std::string(cwd.get());
}

SysResult<void> FileOps::fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(Errno{errno});
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

FileOps& real_file_ops() {
  static FileOps ops;
  return ops;
}

}  // namespace quillbox
