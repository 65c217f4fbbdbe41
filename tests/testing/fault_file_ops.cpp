#include "testing/fault_file_ops.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

namespace quillbox::test {

std::optional<Errno> FaultFileOps::step(std::string_view op, std::string_view name) {
  std::string call(op);
  if (!name.empty()) call.append(" ").append(name);
  {
    // Batch writes prepare their files on several threads.
    static std::mutex recording;
    std::lock_guard lock(recording);
    calls.push_back(std::move(call));
  }
  if (fail) return fail(op, name);
  return std::nullopt;
}

void FaultFileOps::fail_nth(std::string op, int count, int code) {
  auto seen = std::make_shared<std::atomic<int>>(0);
  fail = [op = std::move(op), count, code, seen](std::string_view o,
                                                 std::string_view) -> std::optional<Errno> {
    if (o == op && ++*seen == count) return Errno{code};
    return std::nullopt;
  };
}

int FaultFileOps::count(std::string_view op) const {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) {
    return c == op || (c.size() > op.size() && c.starts_with(op) && c[op.size()] == ' ');
  }));
}

#define QUILLBOX_FAULT(op, name, call)                \
  if (auto e = step(op, name)) return unexpected(*e); \
  return call

SysResult<int> FaultFileOps::openat(int dir_fd, const std::string& path, int flags, mode_t mode) {
  QUILLBOX_FAULT("openat", path, FileOps::openat(dir_fd, path, flags, mode));
}
SysResult<void> FaultFileOps::close(int fd) {
  SysResult<void> real = FileOps::close(fd);
  if (auto e = step("close")) return unexpected(*e);
  return real;
}
SysResult<std::size_t> FaultFileOps::read(int fd, std::span<std::uint8_t> out) {
  QUILLBOX_FAULT("read", "", FileOps::read(fd, out));
}
SysResult<std::size_t> FaultFileOps::write(int fd, std::span<const std::uint8_t> data) {
  QUILLBOX_FAULT("write", "", FileOps::write(fd, data));
}
SysResult<void> FaultFileOps::fsync(int fd) {
  struct stat st {};
  (void)FileOps::fstat(fd, st);
  QUILLBOX_FAULT("fsync", S_ISDIR(st.st_mode) ? "dir" : "file", FileOps::fsync(fd));
}
SysResult<void> FaultFileOps::fstat(int fd, struct stat& out) {
  QUILLBOX_FAULT("fstat", "", FileOps::fstat(fd, out));
}
SysResult<void> FaultFileOps::fchmod(int fd, mode_t mode) {
  QUILLBOX_FAULT("fchmod", "", FileOps::fchmod(fd, mode));
}

SysResult<void> FaultFileOps::futimens(int fd, const struct timespec times[2]) {
  QUILLBOX_FAULT("futimens", "", FileOps::futimens(fd, times));
}
SysResult<void> FaultFileOps::fstatat(int dir_fd, const std::string& path, struct stat& out,
                                      int flags) {
  QUILLBOX_FAULT("fstatat", path, FileOps::fstatat(dir_fd, path, out, flags));
}
SysResult<void> FaultFileOps::mkdirat(int dir_fd, const std::string& path, mode_t mode) {
  QUILLBOX_FAULT("mkdirat", path, FileOps::mkdirat(dir_fd, path, mode));
}
SysResult<void> FaultFileOps::renameat(int old_dir_fd, const std::string& old_path, int new_dir_fd,
                                       const std::string& new_path) {
  QUILLBOX_FAULT("renameat", new_path,
                 FileOps::renameat(old_dir_fd, old_path, new_dir_fd, new_path));
}
SysResult<void> FaultFileOps::exchangeat(int a_dir_fd, const std::string& a_path, int b_dir_fd,
                                         const std::string& b_path) {
  QUILLBOX_FAULT("exchangeat", b_path, FileOps::exchangeat(a_dir_fd, a_path, b_dir_fd, b_path));
}
SysResult<void> FaultFileOps::linkat(int old_dir_fd, const std::string& old_path, int new_dir_fd,
                                     const std::string& new_path, int flags) {
  QUILLBOX_FAULT("linkat", new_path,
                 FileOps::linkat(old_dir_fd, old_path, new_dir_fd, new_path, flags));
}
SysResult<void> FaultFileOps::unlinkat(int dir_fd, const std::string& path, int flags) {
  QUILLBOX_FAULT("unlinkat", path, FileOps::unlinkat(dir_fd, path, flags));
}
SysResult<int> FaultFileOps::dup_cloexec(int fd) {
  QUILLBOX_FAULT("dup", "", FileOps::dup_cloexec(fd));
}
SysResult<void> FaultFileOps::flock(int fd, int operation) {
  QUILLBOX_FAULT("flock", "", FileOps::flock(fd, operation));
}
SysResult<std::optional<DirEntry>> FaultFileOps::readdir(DIR* dir) {
  if (auto e = step("readdir")) return unexpected(*e);
  auto next = FileOps::readdir(dir);
  if (next && *next && hide_types) (*next)->type = DT_UNKNOWN;
  return next;
}
SysResult<std::string> FaultFileOps::realpath(const std::string& path) {
  QUILLBOX_FAULT("realpath", path, FileOps::realpath(path));
}
SysResult<void> FaultFileOps::fill_random(std::span<std::uint8_t> out) {
  QUILLBOX_FAULT("random", "", FileOps::fill_random(out));
}

#undef QUILLBOX_FAULT

}  // namespace quillbox::test
