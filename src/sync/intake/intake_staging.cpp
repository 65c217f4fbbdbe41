#include "sync/intake/intake_staging.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/environment.hpp"
#include "base/go_quote.hpp"
#include "base/hex.hpp"
#include "base/secret.hpp"
#include "base/utf8.hpp"
#include "crypto/hash.hpp"
#include "sync/archive/staged_replace.hpp"
#include "sync/importer/import_helpers.hpp"

namespace quillbox::sync {
namespace {

constexpr std::string_view kChanged = "source changed during intake";
constexpr int kSpoolNameAttempts = 64;

IntakeTime mtime_of(const struct stat& st) {
  return IntakeTime{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                    static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
}

bool same_file_identity(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && mtime_of(a) == mtime_of(b) && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// Reads to the end but never more than max bytes.
Result<SecretBytes, IoError> read_at_most(int fd, std::size_t max, FileOps& ops) {
  SecretBytes buffer;
  buffer.resize_for_overwrite(max);
  std::size_t used = 0;
  while (used < max) {
    auto got = ops.read(fd, std::span<std::uint8_t>(buffer.data() + used, max - used));
    if (!got) {
      if (got.error().code == EINTR) continue;
      return unexpected(IoError::from(got.error()));
    }
    if (*got == 0) break;
    used += *got;
  }
  buffer.resize(used);
  return buffer;
}

std::string_view as_text(const SecretBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string join_path(std::string_view dir, std::string_view name) {
  if (dir.empty() || dir.ends_with('/')) return std::string(dir) + std::string(name);
  return std::string(dir) + "/" + std::string(name);
}

std::string key_of(std::string_view path, std::uint64_t size, IntakeTime mtime) {
  return std::string(path) + ":" + std::to_string(size) + ":" + std::to_string(mtime.seconds) +
         "." + std::to_string(mtime.nanoseconds);
}

std::int64_t nanos_of(IntakeTime t) {
  return t.seconds * 1'000'000'000 + static_cast<std::int64_t>(t.nanoseconds);
}

// Writes the copy, reads it back by its path and compares; the copy's path on success.
Result<std::string, IntakeSourceError> write_staged_copy(std::string_view source,
                                                         const SecretBytes& bytes,
                                                         const std::string& spool_dir,
                                                         FileOps& ops) {
  auto suffix = random_spool_suffix(ops);
  if (!suffix) return unexpected(IntakeSourceError::io(suffix.error()));
  std::string name = "intake-" + *suffix;
  if (auto ext = path_extension(source); ext && is_valid_utf8(*ext)) {
    name += "." + std::string(*ext);
  }
  std::string copy = join_path(spool_dir, name);
  auto fd = ops.open(copy, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (!fd) return unexpected(IntakeSourceError::io(IoError::from(fd.error())));
  UniqueFd out(*fd, ops);
  auto verified = [&]() -> Result<void, IntakeSourceError> {
    if (auto written = write_all(out.get(), bytes.span(), ops); !written) {
      return unexpected(IntakeSourceError::io(written.error()));
    }
    if (auto closed = out.close(); !closed) {
      return unexpected(IntakeSourceError::io(IoError::from(closed.error())));
    }
    auto read = read_spool_file(copy, ops);
    if (!read) return unexpected(IntakeSourceError::io(read.error()));
    if (as_text(*read) != as_text(bytes)) {
      return unexpected(IntakeSourceError{IntakeSourceError::Kind::kCopyVerification, {}});
    }
    return {};
  }();
  if (!verified) {
    out.reset();
    (void)ops.unlink(copy);
    return unexpected(std::move(verified).error());
  }
  return copy;
}

struct StagedSource {
  struct stat status {};
  SecretBytes bytes;
  std::string copy;
};

Result<StagedSource, IntakeSourceError> stage_checked(std::string_view path, std::uint64_t limit,
                                                      const std::string& spool_dir, FileOps& ops) {
  std::string shown = utf8_lossy(path);
  std::string raw(path);
  StagedSource staged;
  struct stat& first = staged.status;
  if (auto st = ops.lstat(raw, first); !st) {
    return unexpected(IntakeSourceError{
        IntakeSourceError::Kind::kStat, "stat " + quote_debug_string(shown) + ": lstat " + shown +
                                            ": " + go_style_io_error_text(IoError::from(st.error()))});
  }
  if (!S_ISREG(first.st_mode)) return unexpected(IntakeSourceError::not_stable(shown));
  if (first.st_size == 0) return unexpected(IntakeSourceError{IntakeSourceError::Kind::kEmpty, shown});
  if (static_cast<std::uint64_t>(first.st_size) > limit) {
    return unexpected(IntakeSourceError{IntakeSourceError::Kind::kTooLarge, {}});
  }
  auto opened = open_file_nofollow(raw, ops);
  if (!opened) {
    if (opened.error().is_not_regular_file()) return unexpected(IntakeSourceError::not_stable(shown));
    return unexpected(IntakeSourceError::io(opened.error().io));
  }
  if (!*opened) return unexpected(IntakeSourceError::io(IoError::from_errno(ENOENT)));
  UniqueFd fd = std::move(**opened);
  struct stat now {};
  if (auto st = ops.fstat(fd.get(), now); !st) {
    return unexpected(IntakeSourceError::io(IoError::from(st.error())));
  }
  if (!S_ISREG(now.st_mode) || !same_file_identity(first, now)) {
    return unexpected(IntakeSourceError::not_stable(std::string(kChanged)));
  }
  // One byte past the limit shows a file that grew after its status was taken.
  auto read = read_at_most(fd.get(), static_cast<std::size_t>(limit) + 1, ops);
  if (!read) return unexpected(IntakeSourceError::io(read.error()));
  staged.bytes = std::move(*read);
  if (staged.bytes.size() > limit) {
    return unexpected(IntakeSourceError{IntakeSourceError::Kind::kTooLarge, {}});
  }
  struct stat after_path {};
  if (auto st = ops.lstat(raw, after_path); !st) {
    return unexpected(IntakeSourceError::io(IoError::from(st.error())));
  }
  if (staged.bytes.size() != static_cast<std::uint64_t>(first.st_size)) {
    return unexpected(IntakeSourceError::not_stable(std::string(kChanged)));
  }
  struct stat after_fd {};
  if (auto st = ops.fstat(fd.get(), after_fd); !st) {
    return unexpected(IntakeSourceError::io(IoError::from(st.error())));
  }
  if (!same_file_identity(first, after_path) || !same_file_identity(first, after_fd)) {
    return unexpected(IntakeSourceError::not_stable(std::string(kChanged)));
  }
  staged.copy = TRY(write_staged_copy(path, staged.bytes, spool_dir, ops));
  return staged;
}

}  // namespace

std::string IntakeSourceError::text() const {
  switch (kind) {
    case Kind::kEmpty:
      return "read " + detail + ": EOF";
    case Kind::kNotStable:
      return "source is not a stable regular file: " + detail;
    case Kind::kStat:
      return detail;
    case Kind::kTooLarge:
      return "source exceeds limit";
    case Kind::kCopyVerification:
      return "staged copy verification failed";
    case Kind::kIo:
      return "I/O failed: " + detail;
  }
  return detail;
}

IntakeStatus IntakeSourceError::status() const {
  switch (kind) {
    case Kind::kNotStable:
    case Kind::kStat:
    case Kind::kTooLarge:
      return IntakeStatus::kSkipped;
    default:
      return IntakeStatus::kError;
  }
}

IntakeSpool& IntakeSpool::operator=(IntakeSpool&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

void IntakeSpool::remove() {
  if (path_.empty()) return;
  (void)remove_tree(path_);
  path_.clear();
}

Result<SecretBytes, IoError> read_spool_file(const std::string& path, FileOps& ops) {
  auto opened = open_file_nofollow(path, ops);
  if (!opened) {
    if (opened.error().is_not_regular_file()) return unexpected(IoError::from_errno(ELOOP));
    return unexpected(opened.error().io);
  }
  if (!*opened) return unexpected(IoError::from_errno(ENOENT));
  return read_at_most((*opened)->get(), static_cast<std::size_t>(kIntakeSourceLimit) + 1, ops);
}

Result<std::string, IoError> random_spool_suffix(FileOps& ops) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::uint8_t random[6];
  if (auto filled = ops.fill_random(random); !filled) {
    return unexpected(IoError::from(filled.error()));
  }
  std::string out;
  // 62 letters from a byte: a slight bias, harmless for names that need only be unpredictable.
  for (std::uint8_t b : random) out.push_back(kAlphabet[b % kAlphabet.size()]);
  return out;
}

std::string intake_spool_parent() {
  return process_environment().get("TMPDIR").value_or("/tmp");
}

Result<IntakeSpool, IntakeSourceError> create_intake_spool(std::string_view parent_text,
                                                           FileOps& ops) {
  std::string parent(parent_text);
  struct stat st {};
  auto looked = ops.lstat(parent, st);
  if (!looked && looked.error().code == ENOENT) {
    if (auto made = create_dirs_nofollow(parent, 0777, ops); !made) {
      return unexpected(IntakeSourceError::io(
          IoError::with_message("mkdir " + made.error().path + ": " + made.error().message)));
    }
    looked = ops.lstat(parent, st);
  }
  if (!looked) return unexpected(IntakeSourceError::io(IoError::from(looked.error())));
  if (!S_ISDIR(st.st_mode)) {
    return unexpected(IntakeSourceError::not_stable("spool parent is not a directory"));
  }
  if (!parent.starts_with('/')) {
    auto cwd = ops.getcwd();
    if (!cwd) return unexpected(IntakeSourceError::io(IoError::from(cwd.error())));
    parent = join_path(*cwd, parent);
  }
  for (int attempt = 0; attempt < kSpoolNameAttempts; ++attempt) {
    auto suffix = random_spool_suffix(ops);
    if (!suffix) return unexpected(IntakeSourceError::io(suffix.error()));
    std::string dir = join_path(parent, "quillbox-intake-" + *suffix);
    auto made = ops.mkdir(dir, 0700);
    if (!made) {
      if (made.error().code == EEXIST) continue;
      return unexpected(IntakeSourceError::io(IoError::from(made.error())));
    }
    IntakeSpool spool(dir);
    // The umask may have taken bits away; the mode is set exactly.
    auto fd = ops.open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (!fd) return unexpected(IntakeSourceError::io(IoError::from(fd.error())));
    UniqueFd handle(*fd, ops);
    if (auto mode = ops.fchmod(handle.get(), 0700); !mode) {
      return unexpected(IntakeSourceError::io(IoError::from(mode.error())));
    }
    return spool;
  }
  return unexpected(IntakeSourceError::io(IoError::with_message("too many temporary files exist")));
}

IntakeRecord stage_intake_source(std::string_view path, std::uint64_t limit,
                                 const std::string& spool_dir, FileOps& ops) {
  IntakeRecord record;
  record.file = utf8_lossy(path);
  auto staged = stage_checked(path, limit, spool_dir, ops);
  if (!staged) {
    record.refuse(staged.error().status(), staged.error().text());
    return record;
  }
  std::string_view bytes = as_text(staged->bytes);
  IntakeProvenance provenance;
  provenance.source_path = record.file;
  provenance.source_name = intake_source_name(path);
  provenance.source_type = sniff_source_type(bytes);
  provenance.size = staged->bytes.size();
  provenance.sha256 = hex_encode(crypto::sha256(staged->bytes.span()));
  provenance.mtime = mtime_of(staged->status);
  record.suggestions = map_intake_fields(bytes, provenance.source_type, provenance.source_name);
  record.provenance = std::move(provenance);
  record.staged_copy = std::move(staged->copy);
  return record;
}

Result<WatchScan, IntakeSourceError> scan_watch_directory(IntakeWatchState& state, IntakeTime now,
                                                          const std::string& spool_dir,
                                                          FileOps& ops) {
  auto fd = ops.open(state.directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!fd) return unexpected(IntakeSourceError::io(IoError::from(fd.error())));
  auto stream = ops.fdopendir(*fd);
  if (!stream) {
    (void)ops.close(*fd);
    return unexpected(IntakeSourceError::io(IoError::from(stream.error())));
  }
  UniqueDir dir(*stream, ops);
  std::vector<DirEntry> entries;
  for (;;) {
    auto next = ops.readdir(dir.get());
    if (!next) return unexpected(IntakeSourceError::io(IoError::from(next.error())));
    if (!*next) break;
    entries.push_back(std::move(**next));
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });

  WatchScan scan;
  std::vector<std::string> candidates;
  for (const DirEntry& entry : entries) {
    if (entry.name.starts_with('.')) continue;
    if (entry.type != DT_REG && entry.type != DT_UNKNOWN) continue;
    std::string full = join_path(state.directory, entry.name);
    struct stat st {};
    if (auto looked = ops.lstat(full, st); !looked) {
      scan.errors.push_back(entry.name + ": " + IoError::from(looked.error()).text());
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    std::int64_t age = nanos_of(now) - nanos_of(mtime_of(st));
    if (age < 0) age = 0;
    if (age < state.debounce_nanos) continue;  // perhaps still being written
    if (state.staged_keys.contains(key_of(full, st.st_size, mtime_of(st)))) continue;
    candidates.push_back(std::move(full));
  }
  std::sort(candidates.begin(), candidates.end());
  scan.candidates = candidates.size();
  for (const std::string& path : candidates) {
    IntakeRecord record = stage_intake_source(path, state.limit, spool_dir, ops);
    std::string name = intake_source_name(path);
    switch (record.status) {
      case IntakeStatus::kOk:
        state.staged_keys.insert(
            key_of(path, record.provenance->size, record.provenance->mtime));
        scan.staged.push_back(*record.staged_copy);
        break;
      case IntakeStatus::kSkipped:
        scan.skips.push_back(name + ": " + record.reason.value_or(""));
        break;
      case IntakeStatus::kError:
        scan.errors.push_back(name + ": " + record.reason.value_or(""));
        break;
    }
    scan.records.push_back(std::move(record));
  }
  return scan;
}

}  // namespace quillbox::sync
