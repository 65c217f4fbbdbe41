// The record of one intake source: what was found, whether it was accepted and why not, where
// its staged copy is, its provenance and its suggestions; and its two printed forms, the text
// lines and the JSON object. Neither form ever shows a suggested value or the source bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "json/go_json.hpp"
#include "sync/intake/intake_sniff.hpp"

namespace quillbox::sync {

enum class IntakeStatus : std::uint8_t { kOk, kSkipped, kError };

// "ok", "skipped" or "error".
std::string_view intake_status_name(IntakeStatus status);

// A modification time: seconds and nanoseconds since 1970-01-01T00:00:00Z (0 when the file
// system gives none).
struct IntakeTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;

  friend bool operator==(const IntakeTime&, const IntakeTime&) = default;
};

struct IntakeProvenance {
  std::string source_path;  // "-" for standard input
  std::string source_name;  // the last component when valid UTF-8, else "entry"; "stdin.txt"
  IntakeSourceType source_type = IntakeSourceType::kOther;
  std::uint64_t size = 0;
  std::string sha256;  // 64 lowercase hex digits
  IntakeTime mtime;
};

struct IntakeRecord {
  std::string file;  // the path as named (invalid UTF-8 as U+FFFD), or "-"
  IntakeStatus status = IntakeStatus::kOk;
  std::optional<std::string> reason;
  std::optional<IntakeProvenance> provenance;
  std::optional<std::string> staged_copy;  // a spool path; never printed
  std::vector<IntakeSuggestion> suggestions;
  std::vector<std::string> duplicates;

  IntakeRecord clone() const;
  // The record turned into a refusal of the given status and reason.
  void refuse(IntakeStatus to, std::string why) {
    status = to;
    reason = std::move(why);
  }
};

// The text lines of one record: "OK    {file}  ({type}, {size} bytes, sha256 {12 digits})" and a
// line per suggestion, "ERROR {file}  {reason}" or "SKIP  {file}  {reason}".
std::string intake_record_text(const IntakeRecord& record);

// The JSON object of one record, members in their fixed order. Fails with
// "timestamp was not in range" for a modification time outside the years -9999..9999.
Result<json::OrderedJson, std::string> intake_record_json(const IntakeRecord& record);

// The modification time in the local zone, RFC 3339 with Go's fraction trimming; UTC when the
// local conversion fails. Nothing when outside the years -9999..9999.
std::optional<std::string> intake_local_time_text(const IntakeTime& time);

}  // namespace quillbox::sync
