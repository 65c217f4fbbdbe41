// Reading the records of one audit log file for the audit views, streamed so that a log of any
// size costs only the records shown: the last N records are found by reading the file backwards
// from its end, and a forward pass keeps a ring of the last N.
//
// A line is one record when, decoded as UTF-8 (broken bytes replaced) and parsed as JSON with its
// null members dropped, it reads as a LogEntry; every other line is skipped. A line of
// kMaxAuditLineBytes or more is never decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "store/audit/audit_record.hpp"

namespace quillbox::cli {

inline constexpr std::size_t kMaxAuditLineBytes = 65536;

// One line's record, or nothing when the line is not one.
std::optional<store::LogEntry> decode_audit_line(std::string_view line);

struct AuditTail {
  std::vector<store::LogEntry> records;  // file order
  std::size_t overlong_lines = 0;        // lines skipped for their size among those read
};

// The last `count` records of the open file, reading backwards from its end. Read errors are
// returned with the system's text.
Result<AuditTail, std::string> read_audit_tail(int fd, std::size_t count,
                                               FileOps& ops = real_file_ops());

// Every line of the open file, front to back; the last `keep` records (all of them when keep is
// nothing). A line of kMaxAuditLineBytes or more fails with "bufio.Scanner: token too long".
Result<std::vector<store::LogEntry>, std::string> read_audit_records(
    int fd, std::optional<std::size_t> keep, FileOps& ops = real_file_ops());

}  // namespace quillbox::cli
