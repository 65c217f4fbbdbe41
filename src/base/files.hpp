// The shared file helpers: how the system touches small files outside the vault store.
//
// Four guarantees: a file is opened without following a symbolic link in its last component and
// used only when it is a regular file; reads are bounded; a file is replaced by writing a private
// sibling, syncing it and renaming it over the target (then syncing the directory, so a reported
// success survives a crash); every write passes the data-safety gate first (file_write_gate.hpp).
//
// Every helper takes the FileOps to use last, the real system calls by default.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/file_ops.hpp"
#include "base/result.hpp"

namespace quillbox {

// An I/O error: the system's error number, or a message of our own.
struct IoError {
  int os_code = 0;  // 0 for a message-only error
  std::string message;
  bool write_zero = false;  // a write that took no byte: "failed to write whole buffer"

  static IoError from_errno(int code) { return IoError{code, {}, false}; }
  static IoError from(Errno e) { return IoError{e.code, {}, false}; }
  static IoError with_message(std::string text) { return IoError{0, std::move(text), false}; }
  static IoError short_write() { return IoError{0, "failed to write whole buffer", true}; }

  // The standard text: "No such file or directory (os error 2)", or the message.
  std::string text() const;
};

// The text as Go prints the error: without " (os error N)" and, for a system error, with a
// lower-case first letter ("no such file or directory"). Message-only errors are unchanged.
std::string go_style_io_error(const IoError& error);

// Go's wording of the errors path operations commonly meet ("no such file or directory",
// "permission denied" also for EPERM, "is a directory", ...); nothing for any other error.
std::optional<std::string_view> go_errno_wording(int code);

// The error of the open, read and write helpers.
struct SafeFileError {
  enum class Kind {
    kNotRegularFile,  // a symbolic link in the last component, or not a regular file
    kIo,
  };
  Kind kind = Kind::kIo;
  IoError io;  // set for kIo

  static SafeFileError not_regular_file() { return {Kind::kNotRegularFile, {}}; }
  static SafeFileError from(IoError e) { return {Kind::kIo, std::move(e)}; }
  static SafeFileError from(Errno e) { return {Kind::kIo, IoError::from(e)}; }
  bool is_not_regular_file() const { return kind == Kind::kNotRegularFile; }

  // The usual wording: "refusing a symlinked or non-regular target", or go_style_io_error.
  std::string text() const;
};

// Where create_dirs_nofollow stopped, and why. Callers show it as "mkdir {path}: {message}".
struct PathFailure {
  std::string path;
  std::string message;
};

inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kPrivateDirMode = 0700;
inline constexpr std::uint64_t kScratchWipeCap = 16777216;

// Writes all of data, retrying interrupted and short writes; a write that accepts nothing fails
// with "failed to write whole buffer".
Result<void, IoError> write_all(int fd, std::span<const std::uint8_t> data,
                                FileOps& ops = real_file_ops());

// fsync, retried while interrupted.
Result<void, IoError> sync_retrying(int fd, FileOps& ops = real_file_ops());

// Opens an existing regular file for reading (no-follow, non-blocking, close-on-exec). Nothing
// when no file exists at the path.
Result<std::optional<UniqueFd>, SafeFileError> open_file_nofollow(const std::string& path,
                                                                  FileOps& ops = real_file_ops());

// The whole content of a regular file; nothing when it does not exist; an Io error
// "file exceeds {limit} bytes" when it is larger than the limit (also when it grew meanwhile).
Result<std::optional<std::string>, SafeFileError> read_file_bounded(const std::string& path,
                                                                    std::uint64_t limit,
                                                                    FileOps& ops = real_file_ops());

// Opens a regular file for reading and appending, creating it with mode 0600 when missing (not
// exclusively: an existing file keeps its mode and content). Runs the write gate first.
Result<UniqueFd, SafeFileError> open_private_file_append(const std::string& path,
                                                         FileOps& ops = real_file_ops());
// The same operation under the name other parts of the system know it by.
inline Result<UniqueFd, SafeFileError> create_new_private_file(const std::string& path,
                                                               FileOps& ops = real_file_ops()) {
  return open_private_file_append(path, ops);
}

// The step every atomic replace by path shares: creates temp_path exclusively (mode exactly 0600,
// no link followed), writes bytes, syncs and closes it, renames it over path and syncs the
// directory, so the new content is durable once this returns. On failure the temporary file is
// removed and path keeps its old content. Callers name the temporary file as their format needs.
Result<void, IoError> replace_file_through(const std::string& temp_path, const std::string& path,
                                           std::string_view bytes, FileOps& ops = real_file_ops());

// Replaces the file's whole content atomically: refuses a target that is a symbolic link or not
// a regular file, runs the write gate, writes ".quillbox-tmp-XXXXXX" beside it with mode 0600,
// syncs it, renames it over the target and syncs the directory. The result has mode 0600 and no
// temporary file is left behind on any failure.
Result<void, SafeFileError> write_file_atomic(const std::string& path, std::string_view bytes,
                                              FileOps& ops = real_file_ops());

// Creates path with the whole content or not at all: writes ".quillbox-tmp-XXXXXX" beside it with
// mode 0600, syncs it and links it under path, so an existing entry at path (a file, a link,
// anything) is never replaced or followed and is reported as EEXIST. Runs the write gate.
Result<void, SafeFileError> write_new_file_atomic(const std::string& path, std::string_view bytes,
                                                  FileOps& ops = real_file_ops());

// Overwrites a regular file with zero bytes up to the cap, syncs it and removes the path; the
// path is removed even when the overwrite failed (a symbolic link is removed as a link).
Result<void, SafeFileError> wipe_and_remove_file(const std::string& path, std::uint64_t cap,
                                                 FileOps& ops = real_file_ops());
// The same operation under the name other parts of the system know it by.
inline Result<void, SafeFileError> rewrite_file_nofollow(const std::string& path, std::uint64_t cap,
                                                         FileOps& ops = real_file_ops()) {
  return wipe_and_remove_file(path, cap, ops);
}

// The directory and its missing parents exist afterwards; new ones get mode 0700.
Result<void, IoError> ensure_private_dir(const std::string& path, FileOps& ops = real_file_ops());

// Creates the directory and its missing parents without following symbolic links, except links
// owned by the superuser, which are resolved (system locations such as /var -> /private/var).
Result<void, PathFailure> create_dirs_nofollow(const std::string& path, mode_t mode,
                                               FileOps& ops = real_file_ops());

// Nothing or a regular file at the path: fine. Anything else, a symbolic link included:
// NotRegularFile. Reads the status without following a link.
Result<void, SafeFileError> check_replace_target(const std::string& path,
                                                 FileOps& ops = real_file_ops());

// The directory part of a path: "." when it has none, "/" for a file at the root.
std::string parent_directory(std::string_view path);

// Cleans a path without touching the file system: repeated "/" and "." disappear, ".." removes
// the component before it (and is dropped right after the root); "" becomes ".".
std::string clean_path_lexically(std::string_view path);

}  // namespace quillbox
