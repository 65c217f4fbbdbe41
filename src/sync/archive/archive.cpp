#include "sync/archive/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <set>
#include <vector>

#include "base/files.hpp"
#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "crypto/hash.hpp"
#include "sync/archive/backup_writer.hpp"
#include "sync/credential_paths.hpp"

namespace quillbox::sync {
namespace {

constexpr std::size_t kCopyBlock = 65536;

std::string go_error(int code) { return go_style_io_error(IoError::from_errno(code)); }

// An unnamed file in dir; where the file system lacks O_TMPFILE, a random name removed at once.
SysResult<int> open_unnamed_file(const std::string& dir, FileOps& ops) {
  auto fd = ops.open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd || (fd.error().code != EOPNOTSUPP && fd.error().code != EISDIR)) return fd;
  for (int attempt = 0; attempt < 32; ++attempt) {
    std::array<std::uint8_t, 8> random{};
    TRY(ops.fill_random(random));
    std::string path = dir + "/.quillbox-archive-" + hex_encode(random);
    auto made = ops.open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (!made && made.error().code == EEXIST) continue;
    if (made) (void)ops.unlink(path);
    return made;
  }
  return unexpected(Errno{EEXIST});
}

Result<std::size_t, int> read_retrying(int fd, std::span<std::uint8_t> out, FileOps& ops) {
  while (true) {
    auto got = ops.read(fd, out);
    if (got) return *got;
    if (got.error().code != EINTR) return unexpected(got.error().code);
  }
}

}  // namespace

std::string ArchiveError::text() const {
  switch (kind) {
    case Kind::kIoFailed:
      return "archive I/O failed: " + io.text();
    case Kind::kUnsafePath:
      return "unsafe archive path: " + value;
    case Kind::kUnsupportedEntry:
      return "archive entry is not a regular file or directory: " + value;
    case Kind::kLimitsExceeded:
      return "archive exceeds safety limits";
    case Kind::kDestinationExists:
      return "archive destination already exists: " + value;
    case Kind::kNotADirectory:
      return "archive path is not a directory: " + value;
    case Kind::kMessage:
      return value;
  }
  return value;
}

Result<UniqueFd, ArchiveError> open_archive_path(const std::string& path, FileOps& ops) {
  // Non-blocking, so that a FIFO cannot hang the open; a FIFO or a device (/dev/zero would be
  // read without end) is refused before any read.
  auto fd = ops.open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (!fd) {
    return unexpected(ArchiveError::message("open archive: open " + utf8_lossy(path) + ": " +
                                            go_error(fd.error().code)));
  }
  UniqueFd archive(*fd, ops);
  struct stat st {};
  if (auto got = ops.fstat(archive.get(), st); !got) {
    return unexpected(ArchiveError::message("open archive: stat " + utf8_lossy(path) + ": " +
                                            go_error(got.error().code)));
  }
  if (!S_ISREG(st.st_mode)) {
    return unexpected(
        ArchiveError::message("open archive: " + utf8_lossy(path) + " is not a regular file"));
  }
  return archive;
}

Result<UniqueFd, ArchiveError> open_archive_file(int archive, FileOps& ops) {
  auto fd = ops.dup_cloexec(archive);
  if (!fd) return unexpected(ArchiveError::message("open archive: " + go_error(fd.error().code)));
  UniqueFd duplicate(*fd, ops);
  if (auto sought = ops.lseek(duplicate.get(), 0, SEEK_SET); !sought) {
    return unexpected(ArchiveError::message("read archive: " + go_error(sought.error().code)));
  }
  return duplicate;
}

Result<PrivateArchiveCopy, ArchiveError> create_private_archive_copy(
    const std::string& archive_path, const Environment& env, FileOps& ops) {
  UniqueFd archive = TRY(open_archive_path(archive_path, ops));
  std::string dir = env.get("TMPDIR").value_or("");
  if (dir.empty()) dir = "/tmp";
  auto made = open_unnamed_file(dir, ops);
  if (!made) {
    return unexpected(ArchiveError::message("create archive copy: " + go_error(made.error().code)));
  }
  UniqueFd copy(*made, ops);
  crypto::Sha256 first;
  std::vector<std::uint8_t> block(kCopyBlock);
  std::uint64_t copied = 0;
  while (copied <= kMaxArchiveExtraction) {
    std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(block.size(), kMaxArchiveExtraction + 1 - copied));
    auto got = read_retrying(archive.get(), std::span(block.data(), want), ops);
    if (!got) {
      return unexpected(ArchiveError::message("read gzip: read " + utf8_lossy(archive_path) + ": " +
                                              go_error(got.error())));
    }
    if (*got == 0) break;
    auto chunk = std::span<const std::uint8_t>(block.data(), *got);
    first.update(chunk);
    if (auto written = write_all(copy.get(), chunk, ops); !written) {
      return unexpected(ArchiveError::message("create archive copy: write: " +
                                              go_style_io_error(written.error())));
    }
    copied += *got;
  }
  if (copied > kMaxArchiveExtraction) {
    return unexpected(ArchiveError::message("archive exceeds maximum extraction size of " +
                                            std::to_string(kMaxArchiveExtraction) + " bytes"));
  }
  if (auto sought = ops.lseek(copy.get(), 0, SEEK_SET); !sought) {
    return unexpected(ArchiveError::message("read archive: " + go_error(sought.error().code)));
  }
  crypto::Sha256 second;
  std::uint64_t read_back = 0;
  while (true) {
    auto got = read_retrying(copy.get(), block, ops);
    if (!got) return unexpected(ArchiveError::message("read archive: " + go_error(got.error())));
    if (*got == 0) break;
    second.update(std::span<const std::uint8_t>(block.data(), *got));
    read_back += *got;
  }
  std::string digest = hex_encode_32(first.finish());
  if (read_back != copied || hex_encode_32(second.finish()) != digest) {
    return unexpected(
        ArchiveError::message("create archive copy: the private copy does not match the archive"));
  }
  return PrivateArchiveCopy{std::move(digest), copied, std::move(copy)};
}

Result<void, ArchiveError> open_gzip_archive(int archive, std::string_view display, FileOps& ops) {
  UniqueFd fd = TRY(open_archive_file(archive, ops));
  std::array<std::uint8_t, 10> header{};
  std::size_t got = 0;
  while (got < header.size()) {
    auto n = read_retrying(fd.get(), std::span(header).subspan(got), ops);
    if (!n) {
      return unexpected(ArchiveError::message("read gzip: read " + utf8_lossy(display) + ": " +
                                              go_error(n.error())));
    }
    if (*n == 0) break;
    got += *n;
  }
  if (got == 0) return unexpected(ArchiveError::message("read gzip: EOF"));
  if (got < header.size()) return unexpected(ArchiveError::message("read gzip: unexpected EOF"));
  if (header[0] != 0x1f || header[1] != 0x8b || header[2] != 0x08) {
    return unexpected(ArchiveError::message("read gzip: gzip: invalid header"));
  }
  return {};
}

Result<void, ArchiveError> scan_archive_members(int archive, FileOps& ops) {
  UniqueFd fd = TRY(open_archive_file(archive, ops));
  GzipMultistreamReader gzip(std::move(fd), ops);
  if (!gzip.start()) return {};
  GoTarReader reader(gzip);
  std::uint64_t count = 0;
  std::uint64_t total = 0;
  while (true) {
    auto member = reader.next();
    if (!member || !*member) return {};
    if (count >= kMaxArchiveMembers) return unexpected(ArchiveError::limits_exceeded());
    ++count;
    if ((*member)->typeflag == '0') {
      auto size = static_cast<std::uint64_t>((*member)->size);
      if (size > kMaxArchiveMemberSize || total + size > kMaxArchiveExtraction) return {};
      total += size;
    }
  }
}

Result<std::vector<ListedMember>, ArchiveError> list_checked_archive_members(
    int archive, std::string_view display, FileOps& ops) {
  TRY(open_gzip_archive(archive, display, ops));
  TRY(scan_archive_members(archive, ops));
  UniqueFd fd = TRY(open_archive_file(archive, ops));
  GzipErrorSlot slot = make_gzip_error_slot();
  GzipMultistreamReader gzip(std::move(fd), ops);
  gzip.record_errors_in(slot);
  if (auto started = gzip.start(); !started) {
    return unexpected(wrap_read_gzip_error(started.error().text()));
  }
  GoTarReader reader(gzip);
  std::vector<ListedMember> listed;
  std::set<std::string> seen;
  std::uint64_t total = 0;
  while (true) {
    auto member = reader.next();
    if (!member) {
      return unexpected(wrap_read_archive_error(slot, tar_error_as_stream_error(member.error())));
    }
    if (!*member) {
      // The tar end comes before the gzip trailers: reading on to the clean end checks every
      // trailer's CRC-32 and size before anything is written.
      std::array<std::uint8_t, 4096> rest{};
      while (true) {
        auto got = gzip.read(rest);
        if (!got) return unexpected(wrap_read_archive_error(slot, got.error()));
        if (*got == 0) return listed;
      }
    }
    const ArchiveMember& m = **member;
    std::string shown = utf8_lossy(m.name);
    auto cleaned = validate_archive_member_path(m.name);
    if (!cleaned) return unexpected(ArchiveError::message(std::move(cleaned).error()));
    std::string name = utf8_lossy(*cleaned);
    if (!seen.insert(name).second) {
      return unexpected(ArchiveError::message("archive contains duplicate member: " + name));
    }
    if (m.typeflag == '5') {
      if (m.mode < 0) {
        return unexpected(ArchiveError::message("invalid negative mode in archive: " + shown));
      }
      listed.push_back({name, 0, true});
    } else if (m.typeflag == '0') {
      auto size = static_cast<std::uint64_t>(m.size);
      if (size > kMaxArchiveMemberSize) {
        return unexpected(ArchiveError::message("archive entry " + shown +
                                                " exceeds maximum file size of " +
                                                std::to_string(kMaxArchiveMemberSize) + " bytes"));
      }
      if (total + size > kMaxArchiveExtraction) {
        return unexpected(ArchiveError::message("archive exceeds maximum extraction size of " +
                                                std::to_string(kMaxArchiveExtraction) + " bytes"));
      }
      if (m.mode < 0) {
        return unexpected(ArchiveError::message("invalid negative mode in archive: " + shown));
      }
      listed.push_back({name, size, false});
      total += size;
    } else {
      return unexpected(ArchiveError::message("unsupported archive entry type: " + shown));
    }
  }
}

Result<std::string, std::string> validate_archive_member_path(std::string_view name) {
  std::string shown = utf8_lossy(name);
  if (name.empty() || name == "." || name.find('\\') != std::string_view::npos) {
    return unexpected("archive contains unsafe path: " + shown);
  }
  if (name.starts_with('/') || (name.size() >= 2 && name[1] == ':')) {
    return unexpected("archive contains absolute path: " + shown);
  }
  std::string_view rest = name;
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (clean_path_lexically(rest) != rest || rest == ".." || rest.starts_with("../")) {
    return unexpected("archive contains path traversal: " + utf8_lossy(rest));
  }
  return std::string(rest);
}

RestoreMemberClass classify_restore_member(bool with_config, bool with_secrets,
                                           std::string_view name) {
  using Verdict = RestoreMemberClass::Verdict;
  if (auto cls = is_credential_path(name)) {
    std::string normal = split_vault_relative_path(name).first;
    if (normal == "config.yaml") {
      return with_config ? RestoreMemberClass{}
                         : RestoreMemberClass{Verdict::kNeedsOption, "config"};
    }
    if (normal.starts_with("mcp-token")) {
      return with_secrets ? RestoreMemberClass{}
                          : RestoreMemberClass{Verdict::kNeedsOption, "agent-tokens"};
    }
    return {Verdict::kRefused,
            "denied state (" + std::string(credential_path_class_name(*cls)) + ")"};
  }
  if (is_vault_member_path(name)) return {};
  return {Verdict::kRefused, "not vault content"};
}

std::string archive_read_error_text(const StreamError& error, const GzipErrorSlot& slot) {
  if (slot && slot->has_value()) {
    const GzipSlotError& gzip = **slot;
    if (gzip.kind == IoKind::kUnexpectedEof) return "unexpected EOF";
    if (gzip.fault == GzipFault::kInvalidHeader) return "gzip: invalid header";
    if (gzip.fault == GzipFault::kInvalidChecksum) return "gzip: invalid checksum";
    return "flate: corrupt input";
  }
  if (error.io.os_code != 0) return go_style_io_error(error.io);
  if (error.kind == IoKind::kUnexpectedEof) return "unexpected EOF";
  if (error.tar) return error.text();
  return "archive/tar: invalid tar header";
}

ArchiveError wrap_read_archive_error(const GzipErrorSlot& slot, const StreamError& error) {
  return ArchiveError::message("read archive: " + archive_read_error_text(error, slot));
}

ArchiveError wrap_write_file_error(const GzipErrorSlot& slot, const StreamError& error) {
  return ArchiveError::message("write file: " + archive_read_error_text(error, slot));
}

ArchiveError wrap_mkdir_error(const PathFailure& failure) {
  return ArchiveError::message("create directory: mkdir " + utf8_lossy(failure.path) + ": " +
                               failure.message);
}

ArchiveError wrap_mkdir_parent_error(const PathFailure& failure) {
  return ArchiveError::message("create parent directory: mkdir " + utf8_lossy(failure.path) + ": " +
                               failure.message);
}

ArchiveError wrap_create_file_error(std::string_view path, const StreamError& error) {
  return ArchiveError::message("create file: open " + utf8_lossy(path) + ": " + error.go_text());
}

ArchiveError wrap_read_gzip_error(std::string_view text) {
  return ArchiveError::message("read gzip: " + std::string(text));
}

}  // namespace quillbox::sync
