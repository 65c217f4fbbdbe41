#include "sync/archive/member_extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <vector>

#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "crypto/hash.hpp"

namespace quillbox::sync {
namespace {

constexpr std::size_t kCopyBuffer = 32768;

std::string join(const std::string& root, std::string_view name) {
  return clean_path_lexically(root + "/" + std::string(name));
}

ArchiveError symlink_target(std::string_view target) {
  return ArchiveError::message("target path is a symlink: " + utf8_lossy(target));
}

// No component between the root and the target may be a symbolic link: a link there would
// carry the member's directories and file outside the root.
Result<void, ArchiveError> check_no_link_beneath(const std::string& root, std::string_view name,
                                                 FileOps& ops) {
  std::size_t slash = 0;
  while ((slash = name.find('/', slash)) != std::string_view::npos) {
    std::string prefix = join(root, name.substr(0, slash));
    struct stat st {};
    if (ops.lstat(prefix, st) && S_ISLNK(st.st_mode)) return unexpected(symlink_target(prefix));
    ++slash;
  }
  return {};
}

// The directory of a member, opened component by component from the root without following a
// link, so that what is opened lies beneath the root whatever changed meanwhile.
SysResult<UniqueFd> open_dir_beneath(const std::string& root, std::string_view relative_dir,
                                     FileOps& ops) {
  auto root_fd = ops.open(root, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (!root_fd) return unexpected(root_fd.error());
  UniqueFd dir(*root_fd, ops);
  std::size_t pos = 0;
  while (pos < relative_dir.size()) {
    std::size_t end = relative_dir.find('/', pos);
    if (end == std::string_view::npos) end = relative_dir.size();
    std::string component(relative_dir.substr(pos, end - pos));
    pos = end + 1;
    auto next =
        ops.openat(dir.get(), component, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (!next) return unexpected(next.error());
    dir = UniqueFd(*next, ops);
  }
  return dir;
}

struct Member {
  std::string shown;   // the raw name as text
  std::string name;    // cleaned
  std::string target;  // root joined with name, cleaned
};

}  // namespace

Result<MemberCopy, StreamError> extract_member_with_sha256(GoTarReader& reader, std::uint64_t limit,
                                                           int fd, FileOps& ops) {
  std::vector<std::uint8_t> buffer(kCopyBuffer);
  crypto::Sha256 hash;
  MemberCopy copy;
  while (true) {
    std::size_t n = TRY(reader.read_with_byte_limit(limit, buffer));
    if (n == 0) break;
    auto chunk = std::span<const std::uint8_t>(buffer.data(), n);
    if (fd >= 0) {
      if (auto written = write_all(fd, chunk, ops); !written) {
        StreamError error{io_kind_for_errno(written.error().os_code), written.error(), {}};
        if (written.error().os_code == 0) error.kind = IoKind::kWriteZero;
        return unexpected(std::move(error));
      }
    }
    hash.update(chunk);
    copy.count += n;
  }
  copy.sha256 = hex_encode_32(hash.finish());
  return copy;
}

Result<MemberCopy, StreamError> sha256_of_member(GoTarReader& reader, std::uint64_t limit) {
  return extract_member_with_sha256(reader, limit, -1);
}

ArchiveError new_write_eof_error() { return ArchiveError::message("write file: unexpected EOF"); }

Result<RestoreTempFile, StreamError> create_restore_temp_file(const std::string& dir,
                                                              FileOps& ops) {
  Errno last{EEXIST};
  for (int attempt = 0; attempt < 32; ++attempt) {
    std::array<std::uint8_t, 8> random{};
    if (auto filled = ops.fill_random(random); !filled) {
      return unexpected(StreamError::from(filled.error()));
    }
    std::string path = dir + "/.quillbox-restore-" + hex_encode(random);
    auto fd = ops.open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (!fd) {
      last = fd.error();
      if (last.code == EEXIST) continue;
      return unexpected(StreamError::from(last));
    }
    UniqueFd file(*fd, ops);
    if (!path.starts_with('/')) {
      auto cwd = ops.getcwd();
      if (!cwd) {
        (void)ops.unlink(path);
        return unexpected(StreamError::from(cwd.error()));
      }
      path = *cwd + "/" + path;
    }
    return RestoreTempFile{std::move(file), std::move(path)};
  }
  return unexpected(StreamError::from(last));
}

bool same_regular_file_identity(dev_t device, ino_t inode, int fd, FileOps& ops) {
  struct stat st {};
  if (!ops.fstat(fd, st)) return false;
  return S_ISREG(st.st_mode) && st.st_dev == device && st.st_ino == inode;
}

Result<void, ArchiveError> create_restore_vault_dir(const std::string& path, FileOps& ops) {
  if (auto made = create_dirs_nofollow(path, 0700, ops); !made) {
    return unexpected(ArchiveError::message("create vault directory: mkdir " +
                                            utf8_lossy(made.error().path) + ": " +
                                            made.error().message));
  }
  return {};
}

namespace {

Result<void, ArchiveError> check_mode(const ArchiveMember& m, const Member& member) {
  if (m.mode < 0) {
    return unexpected(ArchiveError::message("invalid negative mode in archive: " + member.shown));
  }
  return {};
}

// One regular member into place: a temporary file beside the target, moved over it.
Result<void, ArchiveError> write_file_member(GoTarReader& reader, const GzipErrorSlot& slot,
                                             const ArchiveMember& m, const Member& member,
                                             const std::string& root, const ExtractOptions& options,
                                             FileOps& ops) {
  auto size = static_cast<std::uint64_t>(m.size);
  std::string parent = parent_directory(member.target);
  if (auto made = create_dirs_nofollow(parent, 0700, ops); !made) {
    return unexpected(wrap_mkdir_parent_error(made.error()));
  }
  TRY(check_mode(m, member));
  std::size_t slash = member.name.rfind('/');
  std::string relative_dir = slash == std::string::npos ? "" : member.name.substr(0, slash);
  std::string base = slash == std::string::npos ? member.name : member.name.substr(slash + 1);
  auto dir = open_dir_beneath(root, relative_dir, ops);
  if (!dir)
    return unexpected(wrap_create_file_error(member.target, StreamError::from(dir.error())));

  struct stat st {};
  mode_t permissions = static_cast<mode_t>(m.mode) & 0600;
  std::optional<UniqueFd> existing;
  std::optional<struct stat> existing_status;
  if (auto got = ops.fstatat(dir->get(), base, st, AT_SYMLINK_NOFOLLOW); !got) {
    if (got.error().code != ENOENT) {
      return unexpected(wrap_create_file_error(member.target, StreamError::from(got.error())));
    }
  } else if (S_ISLNK(st.st_mode)) {
    return unexpected(symlink_target(member.target));
  } else if (S_ISDIR(st.st_mode)) {
    return unexpected(ArchiveError::message("create file: open " + utf8_lossy(member.target) +
                                            ": is a directory"));
  } else if (S_ISREG(st.st_mode)) {
    auto fd = ops.openat(dir->get(), base, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    if (!fd)
      return unexpected(wrap_create_file_error(member.target, StreamError::from(fd.error())));
    existing.emplace(*fd, ops);
    existing_status = st;
    permissions = st.st_mode & 07777;
  }

  auto copy_into = [&](int fd) -> Result<void, ArchiveError> {
    auto copied = extract_member_with_sha256(reader, size, fd, ops);
    if (!copied) return unexpected(wrap_write_file_error(slot, copied.error()));
    if (copied->count < size) return unexpected(new_write_eof_error());
    return {};
  };

  // The temporary file, made in the directory opened beneath the root.
  Errno temp_error{EEXIST};
  std::optional<UniqueFd> temp;
  std::string temp_name;
  for (int attempt = 0; attempt < 32 && !temp; ++attempt) {
    std::array<std::uint8_t, 8> random{};
    if (auto filled = ops.fill_random(random); !filled) {
      temp_error = filled.error();
      break;
    }
    temp_name = ".quillbox-restore-" + hex_encode(random);
    auto fd = ops.openat(dir->get(), temp_name,
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd) {
      temp.emplace(*fd, ops);
    } else {
      temp_error = fd.error();
      if (temp_error.code != EEXIST) break;
    }
  }
  if (!temp) {
    if (existing && temp_error.code == EACCES && options.write_in_place_when_denied) {
      // No room for a temporary file: write the existing file in place, if it is still the one
      // examined.
      if (!same_regular_file_identity(existing_status->st_dev, existing_status->st_ino,
                                      existing->get(), ops) ||
          ::ftruncate(existing->get(), 0) != 0) {
        return unexpected(wrap_create_file_error(member.target, StreamError::from_errno(EACCES)));
      }
      TRY(copy_into(existing->get()));
      (void)existing->close();
      return {};
    }
    return unexpected(wrap_create_file_error(member.target, StreamError::from(temp_error)));
  }
  existing.reset();
  auto remove_temp = [&] { (void)ops.unlinkat(dir->get(), temp_name, 0); };
  if (auto copied = copy_into(temp->get()); !copied) {
    remove_temp();
    return copied;
  }
  if (auto chmod = ops.fchmod(temp->get(), permissions); !chmod) {
    remove_temp();
    return unexpected(wrap_create_file_error(member.target, StreamError::from(chmod.error())));
  }
  if (options.sync_files) {
    if (auto synced = sync_retrying(temp->get(), ops); !synced) {
      remove_temp();
      return unexpected(wrap_write_file_error(
          slot, StreamError{io_kind_for_errno(synced.error().os_code), synced.error(), {}}));
    }
  }
  (void)temp->close();
  SysResult<void> moved;
  if (options.replace_existing) {
    moved = ops.renameat(dir->get(), temp_name, dir->get(), base);
  } else {
    moved = ops.linkat(dir->get(), temp_name, dir->get(), base, 0);
    if (moved) remove_temp();
  }
  if (!moved) {
    remove_temp();
    return unexpected(wrap_create_file_error(member.target, StreamError::from(moved.error())));
  }
  return {};
}

}  // namespace

Result<ExtractReport, ArchiveError> extract_archive_members(int archive, std::string_view display,
                                                            const std::string& root,
                                                            const ExtractOptions& options,
                                                            FileOps& ops) {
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
  ExtractReport report;
  std::uint64_t total = 0;
  std::uint64_t members = 0;
  while (true) {
    auto next = reader.next();
    if (!next)
      return unexpected(wrap_read_archive_error(slot, tar_error_as_stream_error(next.error())));
    if (!*next) return report;
    // The scan bounded the count already; this keeps the bound should the bytes differ.
    if (++members > kMaxArchiveMembers) return unexpected(ArchiveError::limits_exceeded());
    const ArchiveMember& m = **next;
    Member member;
    member.shown = utf8_lossy(m.name);
    auto cleaned = validate_archive_member_path(m.name);
    if (!cleaned) return unexpected(ArchiveError::message(std::move(cleaned).error()));
    member.name = utf8_lossy(*cleaned);
    member.target = join(root, member.name);
    TRY(check_no_link_beneath(root, member.name, ops));
    struct stat st {};
    if (ops.lstat(member.target, st) && S_ISLNK(st.st_mode)) {
      return unexpected(symlink_target(member.target));
    }
    bool skip = options.skip && options.skip(member.name);
    if (m.typeflag == '5') {
      if (skip) {
        report.skipped.push_back(member.name);
        continue;
      }
      TRY(check_mode(m, member));
      if (auto made = create_dirs_nofollow(member.target, static_cast<mode_t>(m.mode) & 0700, ops);
          !made) {
        return unexpected(wrap_mkdir_error(made.error()));
      }
      report.restored.push_back(member.name);
    } else if (m.typeflag == '0') {
      auto size = static_cast<std::uint64_t>(m.size);
      if (size > kMaxArchiveMemberSize) {
        return unexpected(ArchiveError::message("archive entry " + member.shown +
                                                " exceeds maximum file size of " +
                                                std::to_string(kMaxArchiveMemberSize) + " bytes"));
      }
      if (total + size > kMaxArchiveExtraction) {
        return unexpected(ArchiveError::message("archive exceeds maximum extraction size of " +
                                                std::to_string(kMaxArchiveExtraction) + " bytes"));
      }
      total += size;
      if (skip) {
        auto hashed = sha256_of_member(reader, size);
        if (!hashed) return unexpected(wrap_write_file_error(slot, hashed.error()));
        if (hashed->count < size) return unexpected(new_write_eof_error());
        report.skipped.push_back(member.name);
        continue;
      }
      TRY(write_file_member(reader, slot, m, member, root, options, ops));
      report.restored.push_back(member.name);
    } else {
      return unexpected(ArchiveError::message("unsupported archive entry type: " + member.shown));
    }
  }
}

}  // namespace quillbox::sync
