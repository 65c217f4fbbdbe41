// The file-operations layer: every file system call of the shared file helpers and the vault
// store goes through a FileOps, as LevelDB's Env does, so that a test can fail any single step
// (a short write, a failing fsync, a rename refused) and check what the caller leaves behind.
//
// The methods are thin: one system call each, the system's error number as the error, no retry
// on EINTR (callers that loop decide that). Path forms call the directory-relative *at form with
// AT_FDCWD, so a test that overrides openat also catches open.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/result.hpp"

namespace quillbox {

// An error number from the system (errno).
struct Errno {
  int code = 0;
};

template <class T>
using SysResult = Result<T, Errno>;

// One name of a directory listing. type is the listing's d_type, DT_UNKNOWN when the file system
// does not say.
struct DirEntry {
  std::string name;
  unsigned char type = DT_UNKNOWN;
};

class FileOps {
 public:
  virtual ~FileOps() = default;

  virtual SysResult<int> openat(int dir_fd, const std::string& path, int flags, mode_t mode);
  virtual SysResult<void> close(int fd);
  virtual SysResult<std::size_t> read(int fd, std::span<std::uint8_t> out);
  virtual SysResult<std::size_t> write(int fd, std::span<const std::uint8_t> data);
  virtual SysResult<off_t> lseek(int fd, off_t offset, int whence);
  virtual SysResult<void> fsync(int fd);
  virtual SysResult<void> fstat(int fd, struct stat& out);
  virtual SysResult<void> fchmod(int fd, mode_t mode);
  // Sets the access and modification times (futimens); times[0] is the access time.
  virtual SysResult<void> futimens(int fd, const struct timespec times[2]);
  // flags: 0 follows a final symbolic link, AT_SYMLINK_NOFOLLOW does not.
  virtual SysResult<void> fstatat(int dir_fd, const std::string& path, struct stat& out, int flags);
  virtual SysResult<void> mkdirat(int dir_fd, const std::string& path, mode_t mode);
  virtual SysResult<void> renameat(int old_dir_fd, const std::string& old_path, int new_dir_fd,
                                   const std::string& new_path);
  // Swaps two existing names at once (renameat2 with RENAME_EXCHANGE); EINVAL where the file
  // system cannot.
  virtual SysResult<void> exchangeat(int a_dir_fd, const std::string& a_path, int b_dir_fd,
                                     const std::string& b_path);
  virtual SysResult<void> linkat(int old_dir_fd, const std::string& old_path, int new_dir_fd,
                                 const std::string& new_path, int flags);
  // flags: 0 removes a file or link, AT_REMOVEDIR an empty directory.
  virtual SysResult<void> unlinkat(int dir_fd, const std::string& path, int flags);
  // A duplicate numbered 3 or above, close-on-exec (F_DUPFD_CLOEXEC).
  virtual SysResult<int> dup_cloexec(int fd);
  // operation: LOCK_EX, LOCK_SH or LOCK_UN, optionally with LOCK_NB.
  virtual SysResult<void> flock(int fd, int operation);
  // A directory stream over fd, which the stream takes over (fdopendir); closedir closes both.
  virtual SysResult<DIR*> fdopendir(int fd);
  // The next name, "." and ".." included; nothing at the end of the listing.
  virtual SysResult<std::optional<DirEntry>> readdir(DIR* dir);
  virtual void closedir(DIR* dir);
  virtual SysResult<std::string> realpath(const std::string& path);
  virtual SysResult<std::string> getcwd();
  // Unpredictable bytes for temporary names (getrandom).
  virtual SysResult<void> fill_random(std::span<std::uint8_t> out);

  SysResult<int> open(const std::string& path, int flags, mode_t mode = 0) {
    return openat(AT_FDCWD, path, flags, mode);
  }
  SysResult<void> stat(const std::string& path, struct stat& out) {
    return fstatat(AT_FDCWD, path, out, 0);
  }
  SysResult<void> lstat(const std::string& path, struct stat& out) {
    return fstatat(AT_FDCWD, path, out, AT_SYMLINK_NOFOLLOW);
  }
  SysResult<void> mkdir(const std::string& path, mode_t mode) {
    return mkdirat(AT_FDCWD, path, mode);
  }
  SysResult<void> rename(const std::string& old_path, const std::string& new_path) {
    return renameat(AT_FDCWD, old_path, AT_FDCWD, new_path);
  }
  SysResult<void> exchange(const std::string& a_path, const std::string& b_path) {
    return exchangeat(AT_FDCWD, a_path, AT_FDCWD, b_path);
  }
  SysResult<void> unlink(const std::string& path) { return unlinkat(AT_FDCWD, path, 0); }
};

// The real system calls. Process-wide; stateless, so thread-safe.
FileOps& real_file_ops();

// An open file descriptor, closed through its FileOps when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  UniqueFd(int fd, FileOps& ops) : fd_(fd), ops_(&ops) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()), ops_(other.ops_) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      ops_ = other.ops_;
      fd_ = other.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now and reports the close's error (a deferred write error on some file systems).
  SysResult<void> close() {
    int fd = release();
    if (fd < 0) return {};
    return ops_->close(fd);
  }
  void reset() {
    if (fd_ >= 0) (void)ops_->close(release());
  }

 private:
  int fd_ = -1;
  FileOps* ops_ = nullptr;
};

// An open directory stream, closed through its FileOps when it goes.
class UniqueDir {
 public:
  UniqueDir() = default;
  UniqueDir(DIR* dir, FileOps& ops) : dir_(dir), ops_(&ops) {}
  ~UniqueDir() { reset(); }
  UniqueDir(UniqueDir&& other) noexcept : dir_(other.dir_), ops_(other.ops_) {
    other.dir_ = nullptr;
  }
  UniqueDir& operator=(UniqueDir&& other) noexcept {
    if (this != &other) {
      reset();
      dir_ = other.dir_;
      ops_ = other.ops_;
      other.dir_ = nullptr;
    }
    return *this;
  }
  UniqueDir(const UniqueDir&) = delete;
  UniqueDir& operator=(const UniqueDir&) = delete;

  DIR* get() const { return dir_; }
  void reset() {
    if (dir_ != nullptr) ops_->closedir(dir_);
    dir_ = nullptr;
  }

 private:
  DIR* dir_ = nullptr;
  FileOps* ops_ = nullptr;
};

}  // namespace quillbox
