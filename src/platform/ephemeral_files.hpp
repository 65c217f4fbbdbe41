// Short-lived secret files handed to a child process by path.
//
// A set lives in a fresh directory "quillbox-file-{pid}-{n}" (mode 0700) under TMPDIR or /tmp;
// each file (mode 0600) is created new, written, synced, and kept open by us (close-on-exec, so
// never by the child) until the clean-up overwrites it with zeros, syncs it and removes it and
// the directory. Every open set is also listed process-wide, so that a process ending on a
// signal (the command signal listener, the agent server's exit path) wipes what is still there.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/environment.hpp"
#include "base/file_ops.hpp"
#include "base/files.hpp"
#include "base/result.hpp"

namespace quillbox::platform {

// Directory names tried before giving up.
inline constexpr int kEphemeralDirAttempts = 64;

// "[A-Za-z0-9_]+": the names a materialized file (and its QUILLBOX_FILE_ variable) may have.
bool is_valid_ephemeral_file_name(std::string_view name);

// TMPDIR, or "/tmp" when it is unset.
std::string ephemeral_base_dir(const Environment& env);

class EphemeralFileSet {
 public:
  struct File {
    std::string name;
    std::string path;
    std::uint64_t length = 0;
    int fd = -1;  // open for writing until the clean-up
  };

  // Creates "quillbox-file-{pid}-{n}" in base_dir with the next n of counter; a name that exists
  // takes the next one. Errors: "create ephemeral file directory: temporary name space
  // exhausted" after kEphemeralDirAttempts names, "create ephemeral file directory: {}" with
  // the system's text otherwise. The set is listed process-wide until it is clean.
  static Result<std::shared_ptr<EphemeralFileSet>, std::string> create(
      std::string_view base_dir, std::atomic<std::uint64_t>& counter,
      FileOps& ops = real_file_ops());

  ~EphemeralFileSet();
  EphemeralFileSet(const EphemeralFileSet&) = delete;
  EphemeralFileSet& operator=(const EphemeralFileSet&) = delete;

  // Creates the file `name` (which the caller has checked) with content, synced and left open.
  // A failure is the system's text; what was created stays listed for the clean-up.
  Result<void, IoError> materialize(std::string_view name, ByteView content);

  const std::string& dir() const { return dir_; }
  // ("QUILLBOX_FILE_{name}", path) per file, in the order materialized.
  std::vector<std::pair<std::string, std::string>> variables() const;

  // Overwrites each open file with zeros (8192 bytes at a time; a write error stops that file's
  // overwrite), syncs and closes it, removes it, then removes the directory; a file or
  // directory already gone is no error. The first failure is returned, the later steps still
  // run. After a successful run the set is clean and a second call does nothing.
  Result<void, IoError> clean();

 private:
  EphemeralFileSet(std::string dir, int dir_fd, FileOps& ops);
  Result<void, IoError> clean_locked();

  std::mutex mutex_;
  std::string dir_;
  int dir_fd_;
  FileOps& ops_;
  std::vector<File> files_;
  bool clean_ = false;
};

// Cleans every set still open in this process; for an exit path that will not return to the
// sets' owners.
void wipe_live_ephemeral_files();

}  // namespace quillbox::platform
