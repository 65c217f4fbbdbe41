#include "store/audit/audit_logger.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/files.hpp"
#include "base/go_duration.hpp"
#include "base/secret.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "store/audit/audit_files.hpp"
#include "store/audit/audit_keys.hpp"
#include "store/store_error.hpp"

namespace quillbox::store {

struct AuditLogger::State {
  std::mutex mutex;
  std::string path;  // the live log
  std::string dir;   // its directory, where the rotated files are
  std::string name;  // its file name
  SecretBytes key;
  std::string kid;
  AuditRotationPolicy policy;
  FileOps* ops = nullptr;
  const SessionClock* clock = nullptr;

  UniqueFd file;  // empty once closed for good
  // The chain: the raw tag of the newest tagged record, and whether the open file holds one.
  Bytes previous_tag;
  bool file_has_tag = false;
  // How much of the open file has been read for tags, and whether that part ends a line.
  std::uint64_t scanned_to = 0;
  bool ends_with_newline = true;
  WarningSink* warnings = nullptr;
  // The last rotation this logger made: the rotated file's name and the chain's tag at its end,
  // so that the logger need not read back the file it has just rotated.
  std::string rotated_name;
  Bytes rotated_tag;
};

namespace {

using State = AuditLogger::State;

constexpr std::size_t kReadChunk = 65536;
// Rotations within one second get "-001", "-002", ... after the stamp; the padding keeps the
// byte order of the names the order of rotation.
constexpr int kMaxSameSecondRotations = 999;
// Following a log that other writers keep rotating away gives up after this many moves.
constexpr int kMaxFileMoves = 16;

bool is_valid_agent_name(std::string_view agent) {
  return agent.find('/') == std::string_view::npos && agent.find('\\') == std::string_view::npos &&
         agent.find("..") == std::string_view::npos && agent != ".";
}

// Reads from offset until out is full or the file ends; the number of bytes read.
Result<std::size_t, AuditError> read_at(FileOps& ops, int fd, std::uint64_t offset,
                                        std::span<std::uint8_t> out) {
  auto seek = ops.lseek(fd, static_cast<off_t>(offset), SEEK_SET);
  if (!seek) return unexpected(AuditError::from_errno(seek.error().code));
  std::size_t filled = 0;
  while (filled < out.size()) {
    auto n = ops.read(fd, out.subspan(filled));
    if (!n) {
      if (n.error().code == EINTR) continue;
      return unexpected(AuditError::from_errno(n.error().code));
    }
    if (*n == 0) break;
    filled += *n;
  }
  return filled;
}

// Finds the chain's tag in a region of a log by reading it from its end back, in parts of
// kReadChunk aligned in the file, so that an append costs the same however long the log has
// grown: the newest readable record with a tag sets the tag (none, when it is not hex) and ends
// the scan; a region without one leaves the tag as it was. A line that is not UTF-8 is skipped,
// as the readers of the log skip it, and handed to `damaged` by its number in the file.
class TailScanner {
 public:
  TailScanner(FileOps& ops, int fd, Bytes& previous_tag, bool& tag_seen,
              std::function<void(std::uint64_t)> damaged)
      : ops_(ops),
        fd_(fd),
        previous_tag_(previous_tag),
        tag_seen_(tag_seen),
        damaged_(std::move(damaged)) {}

  // Where the region read ends, and its last byte (-1 when it is empty).
  struct End {
    std::uint64_t offset = 0;
    int last = -1;
  };

  // Scans [begin, end). A file cut short meanwhile is scanned again up to its new end.
  Result<End, AuditError> scan(std::uint64_t begin, std::uint64_t end) {
    while (end > begin) {
      std::uint64_t held = TRY(scan_once(begin, end));
      if (held == end) return End{end, last_};
      end = held;
    }
    return End{begin, -1};
  }

 private:
  // The end of the region the file still holds: `end`, unless a read came short.
  Result<std::uint64_t, AuditError> scan_once(std::uint64_t begin, std::uint64_t end) {
    number_.reset();
    pieces_.clear();
    std::vector<std::uint8_t> buffer(std::min<std::uint64_t>(kReadChunk, end - begin));
    for (std::uint64_t pos = end; pos > begin;) {
      std::uint64_t start = std::max(begin, (pos - 1) / kReadChunk * kReadChunk);
      auto size = static_cast<std::size_t>(pos - start);
      std::size_t got = TRY(read_at(ops_, fd_, start, std::span(buffer.data(), size)));
      if (got < size) return start + got;
      if (pos == end) last_ = buffer[size - 1];
      std::string_view part = as_text(std::span(buffer.data(), size));
      for (std::size_t feed = part.rfind('\n'); feed != std::string_view::npos;
           feed = part.rfind('\n')) {
        if (TRY(take(joined(part.substr(feed + 1)), start + feed + 1))) return end;
        part.remove_suffix(part.size() - feed);
      }
      // What is left of the part belongs to a line that begins in an earlier part.
      pieces_.emplace_back(part);
      pos = start;
    }
    // The region's first line, which may be the rest of a line begun before it.
    TRY(take(joined({}), begin));
    return end;
  }

  // The line that begins with `head`: the head alone, or with the pieces of later parts.
  std::string_view joined(std::string_view head) {
    if (pieces_.empty()) return head;
    line_.assign(head);
    for (auto it = pieces_.rbegin(); it != pieces_.rend(); ++it) line_ += *it;
    pieces_.clear();
    return line_;
  }

  // Looks at the line that begins at `start`, the one before the line looked at last; true when
  // it settles the tag.
  Result<bool, AuditError> take(std::string_view line, std::uint64_t start) {
    if (number_) --*number_;
    if (!is_valid_utf8(line)) {
      // Numbers are counted from the start of the file only when a damaged line needs one.
      if (!number_) number_ = TRY(line_feeds_before(start)) + 1;
      if (damaged_) damaged_(*number_);
      return false;
    }
    std::string_view trimmed = trim_unicode_space(line);
    if (trimmed.empty()) return false;
    auto record = decode_log_entry_json(trimmed);
    if (!record || record->hmac.empty()) return false;
    previous_tag_ = decode_mac_hex(record->hmac).value_or(Bytes());
    tag_seen_ = true;
    return true;
  }

  Result<std::uint64_t, AuditError> line_feeds_before(std::uint64_t end) {
    std::vector<std::uint8_t> buffer(kReadChunk);
    std::uint64_t feeds = 0;
    for (std::uint64_t pos = 0; pos < end;) {
      auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kReadChunk, end - pos));
      std::size_t got = TRY(read_at(ops_, fd_, pos, std::span(buffer.data(), size)));
      std::span<const std::uint8_t> bytes(buffer.data(), got);
      feeds += static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
      if (got < size) break;
      pos += got;
    }
    return feeds;
  }

  FileOps& ops_;
  int fd_;
  Bytes& previous_tag_;
  bool& tag_seen_;
  std::function<void(std::uint64_t)> damaged_;
  int last_ = -1;
  std::vector<std::string> pieces_;      // of the line being carried back, its end first
  std::string line_;                     // a line joined from pieces
  std::optional<std::uint64_t> number_;  // of the line looked at last, once one was needed
};

// "Warning: ..." once per damaged line and process: the line is skipped, and removing it is the
// repair.
void warn_damaged_line(WarningSink* warnings, const std::string& path, std::uint64_t line) {
  static std::mutex mutex;
  static std::set<std::string> told;
  std::string key = path + "\n" + std::to_string(line);
  {
    std::lock_guard lock(mutex);
    if (!told.insert(key).second) return;
  }
  if (warnings == nullptr) return;
  std::string quoted = "'";
  for (char c : utf8_lossy(path)) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  warnings->warn("Warning: line " + std::to_string(line) + " of the audit log " + utf8_lossy(path) +
                 " is damaged (not UTF-8); it is skipped and the chain goes on from the record "
                 "before it. Remove the line to repair the log: sed -i '" +
                 std::to_string(line) + "d' " + quoted);
}

Result<UniqueFd, AuditError> open_log_file(FileOps& ops, const std::string& path) {
  // No link is followed beneath the vault root: a planted link must not aim the appends at
  // another file.
  auto fd = ops.open(path, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (!fd) return unexpected(AuditError::from_errno(fd.error().code));
  UniqueFd file(*fd, ops);
  struct stat st {};
  if (auto status = ops.fstat(file.get(), st); !status) {
    return unexpected(AuditError::from_errno(status.error().code));
  }
  if (!S_ISREG(st.st_mode)) {
    return unexpected(AuditError::other("vault path is not a regular file: " + path));
  }
  return file;
}

Result<void, AuditError> flock_retrying(FileOps& ops, int fd, int operation) {
  while (true) {
    auto locked = ops.flock(fd, operation);
    if (locked) return {};
    if (locked.error().code != EINTR)
      return unexpected(AuditError::from_errno(locked.error().code));
  }
}

void unlock(State& s) {
  if (s.file) (void)s.ops->flock(s.file.get(), LOCK_UN);
}

// Reads the lines added to the open file since the last scan. A file that shrank was replaced
// in place by someone; it is read again from the start.
Result<void, AuditError> catch_up(State& s) {
  struct stat st {};
  if (auto status = s.ops->fstat(s.file.get(), st); !status) {
    return unexpected(AuditError::from_errno(status.error().code));
  }
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (size < s.scanned_to) {
    s.scanned_to = 0;
    s.ends_with_newline = true;
    s.file_has_tag = false;
  }
  if (size == s.scanned_to) return {};
  TailScanner scanner(*s.ops, s.file.get(), s.previous_tag, s.file_has_tag,
                      [&s](std::uint64_t line) { warn_damaged_line(s.warnings, s.path, line); });
  TailScanner::End end = TRY(scanner.scan(s.scanned_to, size));
  s.scanned_to = end.offset;
  if (end.last >= 0) s.ends_with_newline = end.last == '\n';
  return {};
}

Result<void, AuditError> reopen(State& s) {
  s.file.reset();
  auto file = open_log_file(*s.ops, s.path);
  if (!file) return unexpected(std::move(file).error());
  s.file = std::move(*file);
  s.scanned_to = 0;
  s.ends_with_newline = true;
  s.file_has_tag = false;
  return {};
}

// When the live log holds no tagged record, the chain goes on from the newest rotated file (the
// order readers put the files in): the log was just rotated, by this logger or by another writer,
// maybe several times since this logger last wrote. With no rotated file, or none with a tag,
// the chain starts afresh.
Result<void, AuditError> chain_from_rotated(State& s) {
  auto names = list_directory_names(s.dir, *s.ops);
  if (!names) return unexpected(AuditError::from_io(names.error().io));
  const std::string* newest = nullptr;
  for (const std::string& name : *names) {
    if (is_rotated_log_name(name, s.name) && (newest == nullptr || name > *newest)) {
      newest = &name;
    }
  }
  s.previous_tag.clear();
  if (newest == nullptr) return {};
  if (*newest == s.rotated_name) {
    s.previous_tag = s.rotated_tag;
    return {};
  }
  auto fd =
      s.ops->open(join_vault_path(s.dir, *newest), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (!fd) return {};  // gone meanwhile, or not ours to read
  UniqueFd file(*fd, *s.ops);
  struct stat st {};
  if (!s.ops->fstat(file.get(), st) || !S_ISREG(st.st_mode)) return {};
  bool seen = false;
  std::string rotated = join_vault_path(s.dir, *newest);
  TailScanner scanner(*s.ops, file.get(), s.previous_tag, seen, [&s, &rotated](std::uint64_t line) {
    warn_damaged_line(s.warnings, rotated, line);
  });
  TRY(scanner.scan(0, static_cast<std::uint64_t>(st.st_size)));
  return {};
}

// Takes the flock on the live log and brings the chain up to date with its content. When the
// open file is no longer the log (another writer rotated it), the logger moves to the new log.
Result<void, AuditError> lock_live_log(State& s) {
  for (int moves = 0;; ++moves) {
    TRY(flock_retrying(*s.ops, s.file.get(), LOCK_EX));
    struct stat open_status {};
    struct stat path_status {};
    bool same = s.ops->fstat(s.file.get(), open_status) && s.ops->lstat(s.path, path_status) &&
                open_status.st_dev == path_status.st_dev &&
                open_status.st_ino == path_status.st_ino;
    if (same) {
      auto caught_up = catch_up(s);
      if (caught_up && !s.file_has_tag) caught_up = chain_from_rotated(s);
      if (!caught_up) unlock(s);
      return caught_up;
    }
    if (moves == kMaxFileMoves) {
      unlock(s);
      return unexpected(AuditError::other("audit log keeps moving: " + s.path));
    }
    if (auto reopened = reopen(s); !reopened) {
      s.file.reset();
      return reopened;
    }
  }
}

std::string rotated_path_for(State& s, WallTime now) {
  std::string base = s.path + std::string(kRotatedInfix) + rotation_stamp(now);
  struct stat st {};
  if (!s.ops->lstat(base, st)) return base;
  // A second rotation within the same second must not replace the first one's records.
  for (int i = 1; i <= kMaxSameSecondRotations; ++i) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "-%03d", i);
    std::string candidate = base + suffix;
    if (!s.ops->lstat(candidate, st)) return candidate;
  }
  return base;
}

std::int64_t elapsed_nanos(WallTime now, const struct timespec& then) {
  GoDurationNanos diff = (GoDurationNanos{now.seconds} - then.tv_sec) * 1000000000 +
                         (GoDurationNanos{now.nanos} - then.tv_nsec);
  if (diff < 0) return 0;
  if (diff > INT64_MAX) return INT64_MAX;
  return static_cast<std::int64_t>(diff);
}

bool age_reached(const AuditRotationPolicy& policy, WallTime now, const struct timespec& mtime) {
  return policy.max_age && elapsed_nanos(now, mtime) >= policy.max_age->count();
}

// Keeps at most max_backups rotated files, the newest by modification time, and none older than
// max_age. A failed removal is left for the next rotation.
Result<void, AuditError> prune_rotated(State& s, WallTime now) {
  auto names = list_directory_names(s.dir, *s.ops);
  if (!names) return unexpected(AuditError::from_io(names.error().io));
  struct Rotated {
    std::string path;
    struct timespec mtime;
  };
  std::vector<Rotated> rotated;
  for (const std::string& name : *names) {
    if (!is_rotated_log_name(name, s.name)) continue;
    std::string path = join_vault_path(s.dir, name);
    struct stat st {};
    if (auto status = s.ops->lstat(path, st); !status) {
      if (status.error().code == ENOENT) continue;  // removed meanwhile
      return unexpected(AuditError::from_errno(status.error().code));
    }
    rotated.push_back({std::move(path), st.st_mtim});
  }
  std::stable_sort(rotated.begin(), rotated.end(), [](const Rotated& a, const Rotated& b) {
    return std::tie(a.mtime.tv_sec, a.mtime.tv_nsec) < std::tie(b.mtime.tv_sec, b.mtime.tv_nsec);
  });
  std::uint64_t excess =
      rotated.size() > s.policy.max_backups ? rotated.size() - s.policy.max_backups : 0;
  for (std::size_t j = 0; j < rotated.size(); ++j) {
    if (j < excess || age_reached(s.policy, now, rotated[j].mtime)) {
      (void)s.ops->unlink(rotated[j].path);
    }
  }
  return {};
}

// Called with the flock held on the live log. Afterwards the logger has the new, empty log open
// but not locked; a failure past the data-safety check closes the logger for good.
Result<void, AuditError> rotate_audit_log(State& s, WallTime now) {
  struct stat st {};
  if (!s.ops->fstat(s.file.get(), st) || st.st_size == 0) return {};
  TRY(check_vault_data_safety(s.path, *s.ops));
  UniqueFd old = std::move(s.file);
  if (auto synced = sync_retrying(old.get(), *s.ops); !synced) {
    return unexpected(AuditError::from_io(synced.error()));
  }
  // The old file stays locked until it has its new name, so no other writer appends to it
  // after the sync.
  std::string rotated = rotated_path_for(s, now);
  if (auto renamed = s.ops->rename(s.path, rotated); !renamed) {
    return unexpected(AuditError::from_errno(renamed.error().code));
  }
  old.reset();
  s.rotated_name = rotated.substr(rotated.rfind('/') + 1);
  s.rotated_tag = s.previous_tag;
  TRY(reopen(s));
  return prune_rotated(s, now);
}

// Texts that are not UTF-8 would make the line unreadable and end every reader's view of the
// log there; they are written with U+FFFD in place of the bad bytes instead.
void make_texts_utf8(LogEntry& record) {
  for (std::string* text :
       {&record.ts, &record.agent, &record.action, &record.path, &record.field, &record.transport,
        &record.reason, &record.share_id, &record.from_agent, &record.to_agent,
        &record.share_action, &record.token_id, &record.req_id, &record.sess_id, &record.argv_hash,
        &record.client_id, &record.flow_id, &record.scopes, &record.manifest_sha256}) {
    if (!is_valid_utf8(*text)) *text = utf8_lossy(*text);
  }
}

Result<void, AuditError> write_record(State& s, LogEntry& record) {
  make_texts_utf8(record);
  if (record.ts.empty()) record.ts = kAuditEpochTime;
  record.kid = s.kid;
  record.hmac = compute_audit_mac(s.key.span(), s.previous_tag, record);
  std::string line;
  // A torn last line of someone else's must not swallow this record.
  if (!s.ends_with_newline) line.push_back('\n');
  line += encode_log_entry_json(record);
  line.push_back('\n');
  if (auto written = write_all(s.file.get(), as_bytes(line), *s.ops); !written) {
    return unexpected(AuditError::from_io(written.error()));
  }
  if (auto synced = sync_retrying(s.file.get(), *s.ops); !synced) {
    return unexpected(AuditError::from_io(synced.error()));
  }
  s.previous_tag = decode_mac_hex(record.hmac).value_or(Bytes());
  s.file_has_tag = true;
  s.ends_with_newline = true;
  // With O_APPEND the offset is now the end of this line.
  if (auto end = s.ops->lseek(s.file.get(), 0, SEEK_CUR)) {
    s.scanned_to = static_cast<std::uint64_t>(*end);
  }
  return {};
}

bool rotation_due(const State& s, WallTime now) {
  struct stat st {};
  if (!s.ops->fstat(s.file.get(), st)) return false;
  return static_cast<std::uint64_t>(st.st_size) >= s.policy.max_size ||
         age_reached(s.policy, now, st.st_mtim);
}

}  // namespace

AuditLogger::AuditLogger(std::unique_ptr<State> state) : state_(std::move(state)) {}
AuditLogger::AuditLogger(AuditLogger&&) noexcept = default;
AuditLogger& AuditLogger::operator=(AuditLogger&&) noexcept = default;
AuditLogger::~AuditLogger() = default;

const std::string& AuditLogger::path() const { return state_->path; }
const std::string& AuditLogger::kid() const { return state_->kid; }

Result<AuditLogger, AuditError> open_audit_logger(std::string_view agent,
                                                  std::string_view vault_dir,
                                                  core::KeyringBackend& keyring,
                                                  const AuditRotationPolicy& policy,
                                                  const AuditServices& services) {
  if (!is_valid_agent_name(agent)) {
    return unexpected(AuditError::invalid_input("invalid audit agent name"));
  }
  auto s = std::make_unique<State>();
  s->ops = services.ops;
  s->clock = services.clock;
  s->warnings = services.warnings;
  s->policy = policy;
  AuditKey key = TRY(load_audit_key(vault_dir, keyring, *services.random, *services.ops));
  if (!key.kept && services.warnings != nullptr) {
    services.warnings->warn(
        "Warning: the audit key of " + utf8_lossy(vault_dir) +
        " lasts only for this run (no system keyring, and its key file could not be written): "
        "audit records written now cannot be verified later");
  }
  s->key = std::move(key.key);
  s->kid = audit_key_id(s->key.span());
  s->dir = std::string(vault_dir);
  s->name = audit_log_name(agent);
  s->path = join_vault_path(vault_dir, s->name);
  s->file = TRY(open_log_file(*s->ops, s->path));
  TRY(lock_live_log(*s));
  unlock(*s);
  return AuditLogger(std::move(s));
}

Result<void, AuditError> append_audit_record(AuditLogger& logger, LogEntry record) {
  State& s = *logger.state_;
  std::lock_guard<std::mutex> guard(s.mutex);
  if (!s.file) return unexpected(AuditError::other("audit logger is closed"));
  TRY(lock_live_log(s));
  WallTime now = s.clock->now();
  if (rotation_due(s, now)) {
    auto rotated = rotate_audit_log(s, now);
    if (!rotated) {
      unlock(s);
      return rotated;
    }
    TRY(lock_live_log(s));
  }
  auto written = write_record(s, record);
  unlock(s);
  return written;
}

}  // namespace quillbox::store
