// The names of audit log files and the directory listing the logger and the export share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/file_ops.hpp"
#include "base/files.hpp"
#include "base/result.hpp"

namespace quillbox::store {

inline constexpr std::string_view kAuditLogPrefix = "audit-";
inline constexpr std::string_view kAuditLogSuffix = ".log";
inline constexpr std::string_view kRotatedInfix = ".rotated.";

// "audit-{agent}.log".
std::string audit_log_name(std::string_view agent);

// The stamp of a rotated log: the UTC time as "YYYYMMDD-HHMMSS" (a time before 1970 counts as
// 1970-01-01T00:00:00Z).
std::string rotation_stamp(WallTime time);

// Whether name is a rotated file of the log named log_name: log_name, ".rotated.", a stamp, and
// optionally "-" and the digits that tell apart two rotations within one second. The stamp is
// required so that another agent's log whose name merely starts the same way (the agent
// "a.log.rotated.x" of agent "a") is never taken for one, pruned or exported as one.
bool is_rotated_log_name(std::string_view name, std::string_view log_name);

struct DirListError {
  bool on_entry = false;  // false: the directory could not be opened
  IoError io;
};

// The names in a directory, without "." and "..", in listing order.
Result<std::vector<std::string>, DirListError> list_directory_names(const std::string& dir,
                                                                    FileOps& ops);

}  // namespace quillbox::store
