#include "store/audit/audit_record.hpp"

#include <type_traits>

#include "base/secret.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "crypto/hash.hpp"
#include "crypto/mac.hpp"
#include "json/decode_errors.hpp"
#include "json/go_number.hpp"
#include "json/record_reader.hpp"
#include "json/writer.hpp"

namespace quillbox::store {
namespace {

using json::JsonError;
using json::JsonKind;
using json::JsonReader;
using json::JsonValue;

// The fields in their fixed order; text is null for the two fields that are not texts.
struct Field {
  std::string_view name;
  std::string LogEntry::*text;
};
constexpr Field kFields[kLogEntryFieldCount] = {
    {"ts", &LogEntry::ts},
    {"agent", &LogEntry::agent},
    {"action", &LogEntry::action},
    {"path", &LogEntry::path},
    {"field", &LogEntry::field},
    {"transport", &LogEntry::transport},
    {"reason", &LogEntry::reason},
    {"share_id", &LogEntry::share_id},
    {"from_agent", &LogEntry::from_agent},
    {"to_agent", &LogEntry::to_agent},
    {"share_action", &LogEntry::share_action},
    {"dur_ms", nullptr},
    {"token_id", &LogEntry::token_id},
    {"req_id", &LogEntry::req_id},
    {"sess_id", &LogEntry::sess_id},
    {"kid", &LogEntry::kid},
    {"hmac", &LogEntry::hmac},
    {"argv_hash", &LogEntry::argv_hash},
    {"client_id", &LogEntry::client_id},
    {"flow_id", &LogEntry::flow_id},
    {"scopes", &LogEntry::scopes},
    {"manifest_sha256", &LogEntry::manifest_sha256},
    {"ok", nullptr},
};
constexpr std::size_t kDurIndex = 11;
constexpr std::size_t kHmacIndex = 16;
constexpr std::size_t kOkIndex = 22;
// ts, agent and action are written also when empty.
constexpr std::size_t kAlwaysWrittenTexts = 3;

constexpr std::string_view kExpectRecord = "struct LogEntry";
constexpr std::string_view kExpectString = "a string";
constexpr std::string_view kExpectBoolean = "a boolean";
constexpr std::string_view kExpectInteger = "i64";

std::optional<std::size_t> field_index(std::string_view name) {
  for (std::size_t i = 0; i < kLogEntryFieldCount; ++i) {
    if (kFields[i].name == name) return i;
  }
  return std::nullopt;
}

// Calls member(name, value) for each member the line form writes, in order; value is a
// std::string_view, an std::int64_t or a bool.
template <class Member>
void for_each_written_member(const LogEntry& record, bool with_hmac, Member member) {
  for (std::size_t i = 0; i < kLogEntryFieldCount; ++i) {
    if (i == kDurIndex) {
      if (record.dur_ms != 0) member(kFields[i].name, record.dur_ms);
    } else if (i == kOkIndex) {
      member(kFields[i].name, record.ok);
    } else {
      const std::string& text = record.*kFields[i].text;
      if (i >= kAlwaysWrittenTexts && text.empty()) continue;
      if (i == kHmacIndex && !with_hmac) continue;
      member(kFields[i].name, std::string_view(text));
    }
  }
}

std::string encode(const LogEntry& record, bool with_hmac) {
  json::JsonWriter w(json::JsonEscaping::kStandard);
  w.begin_object();
  for_each_written_member(record, with_hmac, [&w](std::string_view name, auto value) {
    w.key(name);
    using T = decltype(value);
    if constexpr (std::is_same_v<T, bool>) {
      w.boolean(value);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      w.integer(value);
    } else {
      w.string(value);
    }
  });
  w.end_object();
  return w.take();
}

// The integer rules of dur_ms; the message when a number text breaks them.
std::optional<std::string> integer_refusal(std::string_view text, std::int64_t& out) {
  if (auto value = json::parse_int64_text(text)) {
    out = *value;
    return std::nullopt;
  }
  if (text.find_first_of(".eE") == std::string_view::npos) {
    return json::invalid_value_message(json::describe_number_text(text), kExpectInteger);
  }
  std::optional<double> value = json::parse_finite_double(text);
  if (!value) return std::string("number out of range");
  return json::invalid_type_message(json::describe_float(*value), kExpectInteger);
}

// The member set for the shared record reader: every member optional, arrays of any length up
// to all of them.
constexpr json::RecordFields<kLogEntryFieldCount> kRecordFields = [] {
  json::RecordFields<kLogEntryFieldCount> fields{};
  for (std::size_t i = 0; i < kLogEntryFieldCount; ++i) {
    fields.names[i] = kFields[i].name;
    fields.optional[i] = true;
  }
  fields.min_values = 0;
  return fields;
}();

// One field from the tokenizer; a wrong type is described where it was read.
Result<void, JsonError> read_field(JsonReader& r, LogEntry& record, std::size_t index) {
  if (index == kDurIndex) {
    if (TRY(r.peek_kind()) != JsonKind::kNumber) {
      return unexpected(json::type_error_at_next(r, kExpectInteger));
    }
    std::string_view text = TRY(r.read_number());
    if (auto refusal = integer_refusal(text, record.dur_ms)) {
      return unexpected(r.error_at_position(std::move(*refusal)));
    }
    return {};
  }
  if (index == kOkIndex) {
    if (TRY(r.peek_kind()) != JsonKind::kBool) {
      return unexpected(json::type_error_at_next(r, kExpectBoolean));
    }
    record.ok = TRY(r.read_bool());
    return {};
  }
  record.*kFields[index].text = TRY(json::read_typed_string(r));
  return {};
}

Result<void, std::string> assign_field(const JsonValue& value, LogEntry& record,
                                       std::size_t index) {
  if (index == kDurIndex) {
    if (!value.is_number()) {
      return unexpected(
          json::invalid_type_message(json::describe_json_value(value), kExpectInteger));
    }
    if (auto refusal = integer_refusal(value.as_number().text(), record.dur_ms)) {
      return unexpected(std::move(*refusal));
    }
    return {};
  }
  if (index == kOkIndex) {
    if (!value.is_bool()) {
      return unexpected(
          json::invalid_type_message(json::describe_json_value(value), kExpectBoolean));
    }
    record.ok = value.as_bool();
    return {};
  }
  if (!value.is_string()) {
    return unexpected(json::invalid_type_message(json::describe_json_value(value), kExpectString));
  }
  record.*kFields[index].text = value.as_string();
  return {};
}

}  // namespace

std::string encode_log_entry_json(const LogEntry& record) { return encode(record, true); }

std::string canonical_audit_bytes(const LogEntry& record) { return encode(record, false); }

std::string compute_audit_mac(ByteView key, ByteView previous_tag, const LogEntry& record) {
  std::string canonical = canonical_audit_bytes(record);
  crypto::Hmac mac(crypto::HashAlgorithm::kSha256, key);
  mac.update(previous_tag);
  mac.update(as_bytes(canonical));
  return hex_encode(mac.finish());
}

std::string audit_key_id(ByteView key) {
  crypto::Sha256Digest digest = crypto::sha256(key);
  return hex_encode(ByteView(digest.data(), 4));
}

std::string redact_audit_path(std::string_view path) {
  if (path.empty()) return {};
  crypto::Sha256Digest digest = crypto::sha256(as_bytes(path));
  return "redacted:" + hex_encode(ByteView(digest.data(), 6));
}

Result<LogEntry, JsonError> decode_log_entry_json(std::string_view text) {
  JsonReader reader(text);
  LogEntry record;
  TRY(json::read_record(
      reader, kExpectRecord, kRecordFields,
      [&record](JsonReader& r, std::size_t index) { return read_field(r, record, index); }));
  TRY(reader.finish());
  return record;
}

Result<LogEntry, std::string> deserialize_audit_record(const JsonValue& value) {
  LogEntry record;
  if (value.is_object()) {
    // A parsed object holds each name once, so no field can be given twice here.
    for (const json::JsonMember& member : value.as_object().members()) {
      if (std::optional<std::size_t> index = field_index(member.key)) {
        TRY(assign_field(member.value, record, *index));
      }
    }
    return record;
  }
  if (value.is_array()) {
    const json::JsonArray& items = value.as_array();
    if (items.size() > kLogEntryFieldCount) {
      return unexpected(json::invalid_length_message(items.size(), "fewer elements in array"));
    }
    for (std::size_t i = 0; i < items.size(); ++i) TRY(assign_field(items[i], record, i));
    return record;
  }
  return unexpected(json::invalid_type_message(json::describe_json_value(value), kExpectRecord));
}

std::optional<LogEntry> AuditRecordReader::next() {
  while (!rest_.empty()) {
    std::size_t end = rest_.find('\n');
    std::string_view line = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    if (!is_valid_utf8(line)) continue;
    line = trim_unicode_space(line);
    if (line.empty()) continue;
    if (auto record = decode_log_entry_json(line)) return std::move(*record);
  }
  return std::nullopt;
}

std::vector<LogEntry> parse_audit_records(std::string_view bytes) {
  std::vector<LogEntry> records;
  AuditRecordReader reader(bytes);
  while (std::optional<LogEntry> record = reader.next()) records.push_back(std::move(*record));
  return records;
}

json::OrderedJson::Members audit_record_members(const LogEntry& record) {
  json::OrderedJson::Members members;
  for_each_written_member(record, true, [&members](std::string_view name, auto value) {
    using T = decltype(value);
    JsonValue leaf;
    if constexpr (std::is_same_v<T, bool>) {
      leaf = value;
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      leaf = json::JsonNumber::from_int(value);
    } else {
      leaf = std::string(value);
    }
    members.emplace_back(std::string(name), json::OrderedJson::leaf(std::move(leaf)));
  });
  return members;
}

std::string serialize_audit_record(std::span<const LogEntry> records) {
  json::OrderedJson::Items items;
  items.reserve(records.size());
  for (const LogEntry& record : records) {
    items.push_back(json::OrderedJson::object(audit_record_members(record)));
  }
  std::string out;
  json::write_go_json_indented(json::OrderedJson::list(std::move(items)), 0, out,
                               json::JsonEscaping::kStandard);
  return out;
}

}  // namespace quillbox::store
