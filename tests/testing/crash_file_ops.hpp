// File operations that stop an operation at one of its steps the way a crash would: the chosen
// change to the file system and every call after it fail, so nothing later reaches the disk.
// A test loops the step over 1, 2, ... until an operation runs to its end without reaching it.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "testing/fault_file_ops.hpp"

namespace quillbox::test {

// The calls that change what is on disk; each one is a step.
inline bool is_change_step(std::string_view op) {
  return op == "renameat" || op == "exchangeat" || op == "unlinkat" || op == "linkat" ||
         op == "mkdirat" || op == "write" || op == "fsync" || op == "fchmod" || op == "futimens";
}

class CrashingFileOps : public FaultFileOps {
 public:
  // Crashes at the step-th change (from 1).
  explicit CrashingFileOps(int step) {
    fail = [this, step](std::string_view op, std::string_view) -> std::optional<Errno> {
      if (crashed_) return Errno{EIO};
      if (is_change_step(op) && ++steps_ == step) {
        crashed_ = true;
        return Errno{EIO};
      }
      return std::nullopt;
    };
  }
  CrashingFileOps(const CrashingFileOps&) = delete;
  CrashingFileOps& operator=(const CrashingFileOps&) = delete;

  // Whether the operation reached the chosen step.
  bool crashed() const { return crashed_; }

 private:
  bool crashed_ = false;
  int steps_ = 0;
};

// Crash loops repeat an operation hundreds of times, and every step syncs; on a disk that takes
// minutes. For its lifetime this puts the temporary directories of TempDir in memory
// ("/dev/shm", where there is one); durability plays no part in what a crash loop checks.
class MemoryTempDirs {
 public:
  MemoryTempDirs() {
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) saved_ = old;
    struct stat st {};
    if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) ::setenv("TMPDIR", "/dev/shm", 1);
  }
  ~MemoryTempDirs() {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  MemoryTempDirs(const MemoryTempDirs&) = delete;
  MemoryTempDirs& operator=(const MemoryTempDirs&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace quillbox::test
