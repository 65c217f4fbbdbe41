#include "core/session_records.hpp"

#include <array>
#include <charconv>
#include <limits>

#include "base/go_quote.hpp"
#include "base/go_time.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace quillbox::core {
namespace {

using json::JsonError;
using json::JsonErrorCode;
using json::JsonKind;
using json::JsonReader;

// --- Reading -------------------------------------------------------------------------------

// How a type error names the value it met. Scalars are consumed first, so that the error is
// placed after them; a list or an object is named before it is entered.
Result<std::string, JsonError> describe_unexpected(JsonReader& reader, JsonKind kind) {
  switch (kind) {
    case JsonKind::kNull:
      TRY(reader.read_null());
      return std::string("unit value");
    case JsonKind::kBool:
      return std::string(TRY(reader.read_bool()) ? "boolean `true`" : "boolean `false`");
    case JsonKind::kNumber: {
      json::JsonNumber number = json::JsonNumber::from_text(std::string(TRY(reader.read_number())));
      return (number.is_integer() ? "integer `" : "floating point `") + number.text() + "`";
    }
    case JsonKind::kString:
      return "string " + quote_debug_string(TRY(reader.read_string()));
    case JsonKind::kArray:
      return std::string("sequence");
    case JsonKind::kObject:
      return std::string("map");
  }
  return std::string("value");
}

JsonError invalid_type(JsonReader& reader, JsonKind kind, std::string_view expected) {
  auto what = describe_unexpected(reader, kind);
  if (!what) return std::move(what).error();
  return reader.error_at_position("invalid type: " + *what + ", expected " + std::string(expected));
}

// null reads as the zero time; a string is kept unchecked (parse_session_timestamp reads it).
Result<std::string, JsonError> read_timestamp(JsonReader& reader) {
  JsonKind kind = TRY(reader.peek_kind());
  if (kind == JsonKind::kNull) {
    TRY(reader.read_null());
    return std::string(kZeroTimestamp);
  }
  if (kind == JsonKind::kString) return reader.read_string();
  TRY(reader.skip_value());
  return unexpected(
      reader.error_at_position("data did not match any variant of untagged enum Timestamp"));
}

// A string, or nothing for null.
Result<std::optional<std::string>, JsonError> read_optional_text(JsonReader& reader) {
  JsonKind kind = TRY(reader.peek_kind());
  if (kind == JsonKind::kNull) {
    TRY(reader.read_null());
    return std::optional<std::string>();
  }
  if (kind != JsonKind::kString) return unexpected(invalid_type(reader, kind, "a string"));
  return std::optional<std::string>(TRY(reader.read_string()));
}

Result<std::string, JsonError> read_text(JsonReader& reader) {
  return TRY(read_optional_text(reader)).value_or(std::string());
}

Result<std::int64_t, JsonError> read_i64(JsonReader& reader) {
  JsonKind kind = TRY(reader.peek_kind());
  if (kind == JsonKind::kNull) {
    TRY(reader.read_null());
    return std::int64_t{0};
  }
  if (kind != JsonKind::kNumber) return unexpected(invalid_type(reader, kind, "i64"));
  std::string_view text = TRY(reader.read_number());
  json::JsonNumber number = json::JsonNumber::from_text(std::string(text));
  if (number.is_integer()) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size()) return value;
    std::uint64_t unsigned_value = 0;
    auto [uend, uec] = std::from_chars(text.data(), text.data() + text.size(), unsigned_value);
    if (uec == std::errc() && uend == text.data() + text.size()) {
      return unexpected(reader.error_at_position("invalid value: integer `" + std::string(text) +
                                                 "`, expected i64"));
    }
  }
  // A fraction, an exponent, or an integer too wide for any 64-bit type reads as a float.
  return unexpected(reader.error_at_position("invalid type: floating point `" + std::string(text) +
                                             "`, expected i64"));
}

template <class Record>
struct Field {
  std::string_view key;
  Result<void, JsonError> (*read)(JsonReader&, Record&);
};

// An object with the fields in any order (unknown keys skipped, each known key at most once), or
// a list of the fields in table order; whatever is missing keeps the record's default.
template <class Record, std::size_t N>
Result<Record, std::string> read_record(ByteView bytes, const std::array<Field<Record>, N>& fields,
                                        std::string_view expected) {
  JsonReader reader(as_text(bytes));
  auto read = [&]() -> Result<Record, JsonError> {
    Record record;
    JsonKind kind = TRY(reader.peek_kind());
    if (kind == JsonKind::kObject) {
      TRY(reader.begin_object());
      std::array<bool, N> seen{};
      for (bool first = true; TRY(reader.has_next_key(first));) {
        std::string key = TRY(reader.read_key());
        std::size_t i = 0;
        while (i < N && fields[i].key != key) ++i;
        if (i < N && seen[i]) {
          return unexpected(reader.error_at_position("duplicate field `" + key + "`"));
        }
        TRY(reader.read_colon());
        if (i == N) {
          TRY(reader.skip_value());
          continue;
        }
        seen[i] = true;
        TRY(fields[i].read(reader, record));
      }
      TRY(reader.end_object());
    } else if (kind == JsonKind::kArray) {
      TRY(reader.begin_array());
      bool first = true;
      bool more = true;
      for (const Field<Record>& field : fields) {
        more = TRY(reader.has_next_element(first));
        if (!more) break;
        TRY(field.read(reader, record));
      }
      if (more && TRY(reader.has_next_element(first))) {
        return unexpected(reader.peek_error(JsonErrorCode::kTrailingCharacters));
      }
      TRY(reader.end_array());
    } else {
      return unexpected(invalid_type(reader, kind, expected));
    }
    TRY(reader.finish());
    return record;
  };
  auto record = read();
  if (!record) return unexpected(record.error().text());
  return std::move(record).value();
}

// The legacy passphrase goes straight into a wiped buffer.
Result<void, JsonError> read_legacy_passphrase(JsonReader& reader, StoredSession& record) {
  std::optional<std::string> text = TRY(read_optional_text(reader));
  if (!text) {
    record.passphrase.reset();
    return {};
  }
  record.passphrase = SecretString(std::string_view(*text));
  secure_wipe(text->data(), text->size());
  return {};
}

// Reads one field's value into a member of the record.
template <class Record, auto Member, auto Read>
Result<void, JsonError> read_member(JsonReader& reader, Record& record) {
  record.*Member = TRY(Read(reader));
  return {};
}

using S = StoredSession;
const std::array<Field<S>, 7> kSessionFields = {{
    {"saved_at", read_member<S, &S::saved_at, read_timestamp>},
    {"last_access", read_member<S, &S::last_access, read_timestamp>},
    {"passphrase", read_legacy_passphrase},
    {"encrypted_passphrase", read_member<S, &S::encrypted_passphrase, read_optional_text>},
    {"nonce", read_member<S, &S::nonce, read_optional_text>},
    {"ttl_ns", read_member<S, &S::ttl_ns, read_i64>},
    {"max_lifetime_ns", read_member<S, &S::max_lifetime_ns, read_i64>},
}};

using I = StoredIdentity;
const std::array<Field<I>, 6> kIdentityFields = {{
    {"saved_at", read_member<I, &I::saved_at, read_timestamp>},
    {"last_access", read_member<I, &I::last_access, read_timestamp>},
    {"encrypted_identity", read_member<I, &I::encrypted_identity, read_text>},
    {"nonce", read_member<I, &I::nonce, read_text>},
    {"ttl_ns", read_member<I, &I::ttl_ns, read_i64>},
    {"max_lifetime_ns", read_member<I, &I::max_lifetime_ns, read_i64>},
}};

// --- Writing -------------------------------------------------------------------------------

void write_text_member(json::JsonWriter& w, std::string_view key, std::string_view text) {
  w.key(key);
  w.string(text);
}

void write_durations(json::JsonWriter& w, std::int64_t ttl_ns, std::int64_t max_lifetime_ns) {
  w.key("ttl_ns");
  w.integer(ttl_ns);
  if (max_lifetime_ns != 0) {
    w.key("max_lifetime_ns");
    w.integer(max_lifetime_ns);
  }
}

// An offset of "+24:00" or "+01:60" passes the RFC 3339 grammar but names no real zone.
bool zone_out_of_range(std::string_view text) {
  if (text.back() == 'Z') return false;
  std::string_view zone = text.substr(text.size() - 5);  // "hh:mm" after the sign
  int hours = (zone[0] - '0') * 10 + (zone[1] - '0');
  int minutes = (zone[3] - '0') * 10 + (zone[4] - '0');
  return hours >= 24 || minutes >= 60;
}

}  // namespace

SecretBytes write_stored_session(const StoredSession& record) {
  json::JsonWriter w(json::JsonEscaping::kStandard);
  w.begin_object();
  write_text_member(w, "saved_at", record.saved_at);
  write_text_member(w, "last_access", record.last_access);
  if (record.passphrase) write_text_member(w, "passphrase", record.passphrase->view());
  if (record.encrypted_passphrase) {
    write_text_member(w, "encrypted_passphrase", *record.encrypted_passphrase);
  }
  if (record.nonce) write_text_member(w, "nonce", *record.nonce);
  write_durations(w, record.ttl_ns, record.max_lifetime_ns);
  w.end_object();
  return w.take_secret_bytes();
}

SecretBytes write_stored_identity(const StoredIdentity& record) {
  json::JsonWriter w(json::JsonEscaping::kStandard);
  w.begin_object();
  write_text_member(w, "saved_at", record.saved_at);
  write_text_member(w, "last_access", record.last_access);
  write_text_member(w, "encrypted_identity", record.encrypted_identity);
  write_text_member(w, "nonce", record.nonce);
  write_durations(w, record.ttl_ns, record.max_lifetime_ns);
  w.end_object();
  return w.take_secret_bytes();
}

Result<StoredSession, std::string> parse_stored_session(ByteView json) {
  return read_record(json, kSessionFields, "struct StoredSession");
}

Result<StoredIdentity, std::string> parse_stored_identity(ByteView json) {
  return read_record(json, kIdentityFields, "struct StoredIdentity");
}

Result<UnixNanos, SessionError> parse_session_timestamp(std::string_view text) {
  auto time = parse_rfc3339_time(text);
  if (!time || zone_out_of_range(text)) {
    return unexpected(SessionError::malformed("invalid timestamp " + quote_debug_string(text)));
  }
  return static_cast<UnixNanos>(unix_seconds(*time)) * 1000000000 + time->nanosecond;
}

}  // namespace quillbox::core
