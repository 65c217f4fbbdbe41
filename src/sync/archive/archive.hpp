// Reading a backup archive someone handed us. The archive is outside input: it may be damaged,
// hostile, or replaced while it is read. The restore works on a private unnamed copy; every pass
// reads its own duplicate of one descriptor from the start; the scan bounds the member count
// before the listing keeps names; the listing refuses unsafe names, duplicates, anything but
// regular files and directories, negative modes and sizes past the limits before anything is
// written. Failures carry the texts of Go's archive/tar and compress/gzip packages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.hpp"
#include "base/file_ops.hpp"
#include "base/files.hpp"
#include "base/result.hpp"
#include "sync/archive/gotar.hpp"
#include "sync/archive/gzip_multistream.hpp"
#include "sync/archive/stream_error.hpp"

namespace quillbox::sync {

inline constexpr std::uint64_t kMaxArchiveMembers = 100000;
inline constexpr std::uint64_t kMaxArchiveMemberSize = 1073741824;      // 1 GiB
inline constexpr std::uint64_t kMaxArchiveExtraction = 17179869184ULL;  // 16 GiB, also the file

struct ArchiveError {
  enum class Kind : std::uint8_t {
    kIoFailed,
    kUnsafePath,
    kUnsupportedEntry,
    kLimitsExceeded,
    kDestinationExists,
    kNotADirectory,
    kMessage,
  };
  Kind kind = Kind::kMessage;
  std::string value;  // the path or text carried
  StreamError io{};   // for kIoFailed

  static ArchiveError message(std::string text) { return {Kind::kMessage, std::move(text), {}}; }
  static ArchiveError limits_exceeded() { return {Kind::kLimitsExceeded, {}, {}}; }
  static ArchiveError not_a_directory(std::string path) {
    return {Kind::kNotADirectory, std::move(path), {}};
  }

  std::string text() const;
};

// The private copy the restore reads: its digest, its size, and the unnamed file's descriptor.
struct PrivateArchiveCopy {
  std::string sha256;
  std::uint64_t size = 0;
  UniqueFd descriptor;
};

struct ListedMember {
  std::string name;  // cleaned, UTF-8 (invalid sequences as U+FFFD)
  std::uint64_t size = 0;
  bool is_dir = false;
  friend bool operator==(const ListedMember&, const ListedMember&) = default;
};

struct RestoreMemberClass {
  enum class Verdict : std::uint8_t { kRestorable, kNeedsOption, kRefused };
  Verdict verdict = Verdict::kRestorable;
  std::string detail;  // the option's class ("config", "agent-tokens") or the refusal's reason
  friend bool operator==(const RestoreMemberClass&, const RestoreMemberClass&) = default;
};

// Copies the archive into an unnamed private file in TMPDIR (else "/tmp"), hashing it on the
// way, and checks that the copy reads back identical.
Result<PrivateArchiveCopy, ArchiveError> create_private_archive_copy(
    const std::string& archive_path, const Environment& env = process_environment(),
    FileOps& ops = real_file_ops());
Result<UniqueFd, ArchiveError> open_archive_path(const std::string& path,
                                                 FileOps& ops = real_file_ops());
// A duplicate of the archive descriptor (close-on-exec, 3 or above) positioned at the start.
Result<UniqueFd, ArchiveError> open_archive_file(int archive, FileOps& ops = real_file_ops());
// The gzip magic and method in the first ten bytes.
Result<void, ArchiveError> open_gzip_archive(int archive, std::string_view display,
                                             FileOps& ops = real_file_ops());
// Counts the members; more than 100,000 is LimitsExceeded. Read failures are left to the
// listing, which reads the same bytes next.
Result<void, ArchiveError> scan_archive_members(int archive, FileOps& ops = real_file_ops());
Result<std::vector<ListedMember>, ArchiveError> list_checked_archive_members(
    int archive, std::string_view display, FileOps& ops = real_file_ops());

// The cleaned name, or the refusal's text: only names already in clean relative form pass.
Result<std::string, std::string> validate_archive_member_path(std::string_view name);
RestoreMemberClass classify_restore_member(bool with_config, bool with_secrets,
                                           std::string_view name);

// A read failure in Go's words, from the gzip layer's first failure when the slot holds one.
std::string archive_read_error_text(const StreamError& error, const GzipErrorSlot& slot);

ArchiveError wrap_read_archive_error(const GzipErrorSlot& slot, const StreamError& error);
ArchiveError wrap_write_file_error(const GzipErrorSlot& slot, const StreamError& error);
ArchiveError wrap_mkdir_error(const PathFailure& failure);
ArchiveError wrap_mkdir_parent_error(const PathFailure& failure);
ArchiveError wrap_create_file_error(std::string_view path, const StreamError& error);
ArchiveError wrap_read_gzip_error(std::string_view text);

}  // namespace quillbox::sync
