// One audit record (LogEntry) and its forms: the compact JSON line of a log file, the bytes its
// tag covers, the tag chain, and the indented listing form.
//
// A log line is the record's members in a fixed order with no white space, plain JSON escapes
// (no HTML-safe ones), members other than ts, agent, action and ok left out when empty or 0,
// then a line feed. The tag is HMAC-SHA-256 over the previous record's raw tag followed by the
// line without its hmac member, so the lines of a log form a chain: changing, inserting or
// removing a line breaks the tag of the line after it. docs/formats/audit-log.md has the format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/hex.hpp"
#include "base/result.hpp"
#include "json/go_json.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"

namespace quillbox::store {

// The log gives meaning only to ts, kid and hmac; it stores and authenticates the rest as the
// writer filled them. The member order here is the order on disk and in the tag.
struct LogEntry {
  std::string ts;  // RFC 3339
  std::string agent;
  std::string action;
  std::string path;
  std::string field;
  std::string transport;
  std::string reason;
  std::string share_id;
  std::string from_agent;
  std::string to_agent;
  std::string share_action;
  std::int64_t dur_ms = 0;
  std::string token_id;
  std::string req_id;
  std::string sess_id;
  std::string kid;   // 8 lower-case hex digits: audit_key_id of the tag's key
  std::string hmac;  // 64 lower-case hex digits
  std::string argv_hash;
  std::string client_id;
  std::string flow_id;
  std::string scopes;
  std::string manifest_sha256;
  bool ok = false;

  friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

inline constexpr std::size_t kLogEntryFieldCount = 23;
inline constexpr std::size_t kAuditKeySize = 32;
inline constexpr std::size_t kAuditTagSize = 32;

// The object text of the line form, without the line feed.
std::string encode_log_entry_json(const LogEntry& record);

// The bytes a tag covers: the line form of the record with its hmac left out.
std::string canonical_audit_bytes(const LogEntry& record);

// HMAC-SHA-256 keyed with the 32-byte key over previous_tag (32 bytes, or empty for the first
// record of a chain) followed by canonical_audit_bytes; 64 lower-case hex digits.
std::string compute_audit_mac(ByteView key, ByteView previous_tag, const LogEntry& record);

// The first four bytes of the key's SHA-256 as 8 lower-case hex digits.
std::string audit_key_id(ByteView key);

// Keys are stored and tags written as lower-case hex; a tag reads back in either case, and any
// other text (odd length, a non-hex character) is no tag at all.
inline std::string encode_audit_hex(ByteView bytes) { return hex_encode(bytes); }
inline std::optional<Bytes> decode_mac_hex(std::string_view text) { return hex_decode(text); }

// "redacted:" and the first 6 bytes of the text's SHA-256 in hex; the empty text stays empty.
std::string redact_audit_path(std::string_view path);

// One record from JSON text: an object (members optional, unknown ones skipped, a known one
// given twice refused with "duplicate field `{}`") or an array of at most 23 values in field
// order. Types are strict: texts are strings, dur_ms an integer within 64 bits, ok a boolean;
// null is refused everywhere. Only white space may follow the value.
Result<LogEntry, json::JsonError> decode_log_entry_json(std::string_view text);

// The same rules over a value parsed before; the error is the message alone.
Result<LogEntry, std::string> deserialize_audit_record(const json::JsonValue& value);

// The records of a log file, in file order. Lines end at line feeds (a carriage return before
// one belongs to the end); each line is trimmed of Unicode white space; empty lines and lines
// that are not a record are skipped, and so are lines that are not UTF-8 (a damaged line hides
// none of the records after it). Never fails.
class AuditRecordReader {
 public:
  explicit AuditRecordReader(std::string_view bytes) : rest_(bytes) {}
  // next_audit_record: the next readable record, or nothing at the end.
  std::optional<LogEntry> next();

 private:
  std::string_view rest_;
};

std::vector<LogEntry> parse_audit_records(std::string_view bytes);

// The members of the line form as a tree for indented output, in order and with its omissions.
json::OrderedJson::Members audit_record_members(const LogEntry& record);

// The listing form: a JSON array of the records, two spaces of indentation per level, one member
// per line, the members and omissions of the line form, plain escapes, no final line feed.
std::string serialize_audit_record(std::span<const LogEntry> records);

}  // namespace quillbox::store
