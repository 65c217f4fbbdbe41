// A FileOps that records every call and fails the ones a test chooses, so a test can stop an
// operation at any single step and look at what it left behind.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_ops.hpp"

namespace quillbox::test {

class FaultFileOps : public FileOps {
 public:
  // Asked before each call with the operation's name ("openat", "write", "fsync", "renameat",
  // "exchangeat", "linkat", "unlinkat", "mkdirat", "fchmod", "futimens", "fstat", "fstatat",
  // "close", "flock", "read", "dup", "readdir", "realpath", "random") and its name argument, if
  // any; an error makes
  // the call fail without reaching the system. close still closes the descriptor.
  std::function<std::optional<Errno>(std::string_view op, std::string_view name)> fail;
  // "op name" of every call, in order.
  std::vector<std::string> calls;
  // readdir gives no name's type, as on file systems that do not keep it.
  bool hide_types = false;

  // Fails the count-th call (from 1) of op with code; every other call passes.
  void fail_nth(std::string op, int count, int code);
  // How many calls of op were made.
  int count(std::string_view op) const;

  SysResult<int> openat(int dir_fd, const std::string& path, int flags, mode_t mode) override;
  SysResult<void> close(int fd) override;
  SysResult<std::size_t> read(int fd, std::span<std::uint8_t> out) override;
  SysResult<std::size_t> write(int fd, std::span<const std::uint8_t> data) override;
  SysResult<void> fsync(int fd) override;
  SysResult<void> fstat(int fd, struct stat& out) override;
  SysResult<void> fchmod(int fd, mode_t mode) override;
  SysResult<void> futimens(int fd, const struct timespec times[2]) override;
  SysResult<void> fstatat(int dir_fd, const std::string& path, struct stat& out,
                          int flags) override;
  SysResult<void> mkdirat(int dir_fd, const std::string& path, mode_t mode) override;
  SysResult<void> renameat(int old_dir_fd, const std::string& old_path, int new_dir_fd,
                           const std::string& new_path) override;
  SysResult<void> exchangeat(int a_dir_fd, const std::string& a_path, int b_dir_fd,
                             const std::string& b_path) override;
  SysResult<void> linkat(int old_dir_fd, const std::string& old_path, int new_dir_fd,
                         const std::string& new_path, int flags) override;
  SysResult<void> unlinkat(int dir_fd, const std::string& path, int flags) override;
  SysResult<int> dup_cloexec(int fd) override;
  SysResult<void> flock(int fd, int operation) override;
  SysResult<std::optional<DirEntry>> readdir(DIR* dir) override;
  SysResult<std::string> realpath(const std::string& path) override;
  SysResult<void> fill_random(std::span<std::uint8_t> out) override;

 private:
  std::optional<Errno> step(std::string_view op, std::string_view name = {});
};

}  // namespace quillbox::test
