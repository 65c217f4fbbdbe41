#include "store/audit/audit_files.hpp"

#include <fcntl.h>

#include <cstdio>

#include "base/go_time.hpp"

namespace quillbox::store {
namespace {

constexpr std::size_t kStampLength = 15;  // YYYYMMDD-HHMMSS

bool all_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string audit_log_name(std::string_view agent) {
  std::string name(kAuditLogPrefix);
  name.append(agent);
  name.append(kAuditLogSuffix);
  return name;
}

std::string rotation_stamp(WallTime time) {
  GoTime t = go_time_from_unix(time.seconds < 0 ? 0 : time.seconds, 0);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02u-%02u%02u%02u", static_cast<int>(t.year),
                unsigned{t.month}, unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute},
                unsigned{t.second});
  return text;
}

bool is_rotated_log_name(std::string_view name, std::string_view log_name) {
  if (!name.starts_with(log_name)) return false;
  name.remove_prefix(log_name.size());
  if (!name.starts_with(kRotatedInfix)) return false;
  name.remove_prefix(kRotatedInfix.size());
  if (name.size() < kStampLength || name[8] != '-' || !all_digits(name.substr(0, 8)) ||
      !all_digits(name.substr(9, 6))) {
    return false;
  }
  name.remove_prefix(kStampLength);
  if (name.empty()) return true;
  return name.size() > 1 && name[0] == '-' && all_digits(name.substr(1));
}

Result<std::vector<std::string>, DirListError> list_directory_names(const std::string& dir,
                                                                    FileOps& ops) {
  auto fd = ops.open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!fd) return unexpected(DirListError{false, IoError::from(fd.error())});
  auto stream = ops.fdopendir(*fd);
  if (!stream) {
    (void)ops.close(*fd);
    return unexpected(DirListError{false, IoError::from(stream.error())});
  }
  UniqueDir listing(*stream, ops);
  std::vector<std::string> names;
  while (true) {
    auto entry = ops.readdir(listing.get());
    if (!entry) return unexpected(DirListError{true, IoError::from(entry.error())});
    if (!*entry) break;
    if ((*entry)->name == "." || (*entry)->name == "..") continue;
    names.push_back(std::move((*entry)->name));
  }
  return names;
}

}  // namespace quillbox::store
