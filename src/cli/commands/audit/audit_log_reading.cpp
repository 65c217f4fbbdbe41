#include "cli/commands/audit/audit_log_reading.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <utility>

#include "base/files.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "json/reader.hpp"

namespace quillbox::cli {
namespace {

constexpr std::size_t kBlockBytes = 65536;

Result<std::size_t, std::string> read_some(int fd, std::span<std::uint8_t> out, FileOps& ops) {
  for (;;) {
    auto n = ops.read(fd, out);
    if (n) return *n;
    if (n.error().code == EINTR) continue;
    return unexpected(IoError::from(n.error()).text());
  }
}

}  // namespace

std::optional<store::LogEntry> decode_audit_line(std::string_view line) {
  if (line.size() >= kMaxAuditLineBytes) return std::nullopt;
  std::string text = utf8_lossy(line);
  auto value = json::parse_json(text);
  if (!value) return std::nullopt;
  json::JsonValue object = value->is_null() ? json::JsonValue(json::JsonObject()) : *value;
  if (object.is_object()) {
    json::JsonObject cleaned;
    for (const json::JsonMember& member : object.as_object().members()) {
      if (!member.value.is_null()) cleaned.append_unchecked(member.key, member.value);
    }
    object = json::JsonValue(std::move(cleaned));
  }
  auto record = store::deserialize_audit_record(object);
  if (!record) return std::nullopt;
  return std::move(*record);
}

Result<AuditTail, std::string> read_audit_tail(int fd, std::size_t count, FileOps& ops) {
  AuditTail tail;
  if (count == 0) return tail;
  struct stat st {};
  if (auto stated = ops.fstat(fd, st); !stated)
    return unexpected(IoError::from(stated.error()).text());
  off_t pos = st.st_size;
  std::vector<store::LogEntry> newest_first;
  // The bytes of the line being assembled, which ends where the previous block began.
  std::string carry;
  bool carry_overlong = false;
  auto finish_line = [&](std::string_view line) {
    if (carry_overlong || line.size() >= kMaxAuditLineBytes) {
      ++tail.overlong_lines;
    } else if (auto record = decode_audit_line(line)) {
      newest_first.push_back(std::move(*record));
    }
    carry.clear();
    carry_overlong = false;
  };
  std::vector<std::uint8_t> block(kBlockBytes);
  while (pos > 0 && newest_first.size() < count) {
    std::size_t n = static_cast<std::size_t>(std::min<off_t>(pos, kBlockBytes));
    pos -= static_cast<off_t>(n);
    if (auto sought = ops.lseek(fd, pos, SEEK_SET); !sought) {
      return unexpected(IoError::from(sought.error()).text());
    }
    std::size_t got = 0;
    while (got < n) {
      std::size_t r = TRY(read_some(fd, std::span(block).subspan(got, n - got), ops));
      if (r == 0) return unexpected(std::string("audit log shrank while it was read"));
      got += r;
    }
    std::string_view bytes(reinterpret_cast<const char*>(block.data()), n);
    std::size_t end = bytes.size();
    while (end > 0 && newest_first.size() < count) {
      std::size_t nl = bytes.rfind('\n', end - 1);
      std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
      std::string_view piece = bytes.substr(start, end - start);
      if (!carry_overlong) {
        if (piece.size() + carry.size() >= kMaxAuditLineBytes) {
          carry_overlong = true;
          carry.clear();
        } else {
          carry.insert(0, piece);
        }
      }
      if (nl == std::string_view::npos) break;  // the line goes on in the block before
      // The empty piece after the file's final line feed decodes as nothing.
      finish_line(carry);
      end = nl;
    }
  }
  if (pos == 0 && newest_first.size() < count && (!carry.empty() || carry_overlong)) {
    finish_line(carry);
  }
  tail.records.assign(std::make_move_iterator(newest_first.rbegin()),
                      std::make_move_iterator(newest_first.rend()));
  return tail;
}

Result<std::vector<store::LogEntry>, std::string> read_audit_records(
    int fd, std::optional<std::size_t> keep, FileOps& ops) {
  std::deque<store::LogEntry> ring;
  auto add = [&](std::string_view line) {
    if (keep && *keep == 0) return;
    std::string trimmed = utf8_lossy(line);
    std::string_view view = trim_unicode_space(trimmed);
    if (view.empty()) return;
    if (auto record = decode_audit_line(view)) {
      ring.push_back(std::move(*record));
      if (keep && ring.size() > *keep) ring.pop_front();
    }
  };
  std::vector<std::uint8_t> buffer(8192);
  std::string line;
  for (;;) {
    std::size_t n = TRY(read_some(fd, buffer, ops));
    if (n == 0) break;
    std::string_view bytes(reinterpret_cast<const char*>(buffer.data()), n);
    while (!bytes.empty()) {
      std::size_t nl = bytes.find('\n');
      std::string_view piece = bytes.substr(0, nl);
      if (line.size() + piece.size() >= kMaxAuditLineBytes) {
        return unexpected(std::string("bufio.Scanner: token too long"));
      }
      line.append(piece);
      if (nl == std::string_view::npos) break;
      add(line);
      line.clear();
      bytes.remove_prefix(nl + 1);
    }
  }
  if (!line.empty()) add(line);
  return std::vector<store::LogEntry>(std::make_move_iterator(ring.begin()),
                                      std::make_move_iterator(ring.end()));
}

}  // namespace quillbox::cli
