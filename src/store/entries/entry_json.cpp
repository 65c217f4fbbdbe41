#include "store/entries/entry_json.hpp"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "json/decode_errors.hpp"
#include "json/go_number.hpp"
#include "json/shortest_float.hpp"
#include "json/writer.hpp"
#include "store/store_helpers.hpp"

namespace quillbox::store {
namespace {

using json::JsonError;
using json::JsonKind;
using json::JsonReader;
using json::JsonValue;

// The two sources the record rules below read from. Both offer the same operations; a value is
// always inspected with peek() first and then consumed by exactly one of them.

// A value of a parsed tree (the store's reader): members in ascending name order, messages
// without a position, numbers in record fields refused as "invalid number" unless they are plain
// integers in range.
class TreeSource {
 public:
  using Error = std::string;

  explicit TreeSource(JsonValue& value) : value_(value) {}

  Result<JsonKind, Error> peek() const { return value_.kind(); }
  Result<void, Error> null() { return {}; }
  Result<bool, Error> boolean() { return value_.as_bool(); }
  Result<std::string, Error> string() { return std::move(value_.as_string()); }
  Result<JsonValue, Error> value() { return std::move(value_); }
  Result<void, Error> skip() { return {}; }

  Result<std::int64_t, Error> integer(std::int64_t min, std::int64_t max, std::string_view) {
    auto value = json::parse_int64_text(value_.as_number().text());
    if (!value || *value < min || *value > max) return unexpected(std::string("invalid number"));
    return *value;
  }

  Error type_error(std::string_view expected) {
    return json::invalid_type_message(json::describe_json_value(value_), expected);
  }
  Error message(std::string text) { return text; }

  // key_check(key) gives a message for a key that may not be there; value_fn(key, source).
  template <class KeyCheck, class ValueFn>
  Result<void, Error> members(KeyCheck key_check, ValueFn value_fn) {
    std::vector<json::JsonMember*> sorted;
    for (json::JsonMember& m : value_.as_object().members()) sorted.push_back(&m);
    std::stable_sort(
        sorted.begin(), sorted.end(),
        [](const json::JsonMember* a, const json::JsonMember* b) { return a->key < b->key; });
    for (json::JsonMember* m : sorted) {
      if (std::optional<std::string> refusal = key_check(m->key)) return unexpected(*refusal);
      TreeSource member(m->value);
      TRY(value_fn(m->key, member));
    }
    return {};
  }

  // Calls item_fn for the first `take` items; the count of all items.
  template <class ItemFn>
  Result<std::size_t, Error> items(std::size_t take, ItemFn item_fn) {
    json::JsonArray& array = value_.as_array();
    for (std::size_t i = 0; i < array.size() && i < take; ++i) {
      TreeSource item(array[i]);
      TRY(item_fn(item));
    }
    return array.size();
  }

 private:
  JsonValue& value_;
};

// The text itself, read in document order (the edit command's reader): every message placed at
// the reader's position, numbers in record fields worded as the JSON library's typed numbers.
class StreamSource {
 public:
  using Error = JsonError;

  explicit StreamSource(JsonReader& reader) : reader_(reader) {}

  Result<JsonKind, Error> peek() { return reader_.peek_kind(); }
  Result<void, Error> null() { return reader_.read_null(); }
  Result<bool, Error> boolean() { return reader_.read_bool(); }
  Result<std::string, Error> string() { return reader_.read_string(); }
  Result<JsonValue, Error> value() { return json::read_json_value(reader_); }
  Result<void, Error> skip() { return reader_.skip_value(); }

  // A whole number in range; out of range "invalid value: integer `{}`"; a fraction, exponent or
  // integer too long for 64 bits is a float: "invalid type: floating point `{}`".
  Result<std::int64_t, Error> integer(std::int64_t min, std::int64_t max,
                                      std::string_view expected) {
    std::string_view text = TRY(reader_.read_number());
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (text.find_first_of(".eE") == std::string_view::npos) {
      if (text[0] == '-') {
        std::int64_t value = 0;
        auto [end, ec] = std::from_chars(first, last, value);
        if (ec == std::errc() && end == last) {
          if (value >= min && value <= max) return value;
          return unexpected(message(json::invalid_value_message(
              json::describe_integer(std::to_string(value)), expected)));
        }
      } else {
        std::uint64_t value = 0;
        auto [end, ec] = std::from_chars(first, last, value);
        if (ec == std::errc() && end == last) {
          if (value <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(value);
          return unexpected(message(json::invalid_value_message(
              json::describe_integer(std::to_string(value)), expected)));
        }
      }
    }
    std::optional<double> value = json::parse_finite_double(text);
    if (!value) return unexpected(message("number out of range"));
    return unexpected(message(json::invalid_type_message(json::describe_float(*value), expected)));
  }

  // Scalars are consumed first, so the message sits after them; containers are described where
  // they start.
  Error type_error(std::string_view expected) {
    auto found = describe_next();
    if (!found) return std::move(found).error();
    return message(json::invalid_type_message(*found, expected));
  }
  Error message(std::string text) { return reader_.error_at_position(std::move(text)); }

  template <class KeyCheck, class ValueFn>
  Result<void, Error> members(KeyCheck key_check, ValueFn value_fn) {
    TRY(reader_.begin_object());
    for (bool first = true; TRY(reader_.has_next_key(first));) {
      std::string key = TRY(reader_.read_key());
      if (std::optional<std::string> refusal = key_check(key)) {
        return unexpected(message(std::move(*refusal)));
      }
      TRY(reader_.read_colon());
      TRY(value_fn(key, *this));
    }
    return reader_.end_object();
  }

  template <class ItemFn>
  Result<std::size_t, Error> items(std::size_t take, ItemFn item_fn) {
    TRY(reader_.begin_array());
    std::size_t count = 0;
    for (bool first = true; TRY(reader_.has_next_element(first)); ++count) {
      if (count < take) {
        TRY(item_fn(*this));
      } else {
        TRY(reader_.skip_value());
      }
    }
    TRY(reader_.end_array());
    return count;
  }

 private:
  Result<std::string, Error> describe_next() {
    switch (TRY(reader_.peek_kind())) {
      case JsonKind::kNull:
        TRY(reader_.read_null());
        return std::string(json::kFoundNull);
      case JsonKind::kBool:
        return json::describe_bool(TRY(reader_.read_bool()));
      case JsonKind::kNumber:
        return json::describe_number_text(TRY(reader_.read_number()));
      case JsonKind::kString:
        return json::describe_string(TRY(reader_.read_string()));
      case JsonKind::kArray:
        return std::string(json::kFoundSequence);
      case JsonKind::kObject:
        return std::string(json::kFoundMap);
    }
    return std::string(json::kFoundNull);
  }

  JsonReader& reader_;
};

template <class S>
using Outcome = Result<void, typename S::Error>;

// Expected texts of the typed messages.
constexpr std::string_view kExpectString = "a string";
constexpr std::string_view kExpectBoolean = "a boolean";
constexpr std::string_view kExpectSequence = "a sequence";
constexpr std::string_view kExpectMap = "a map";

template <class S>
Result<std::string, typename S::Error> read_text(S& s) {
  if (TRY(s.peek()) == JsonKind::kString) return s.string();
  return unexpected(s.type_error(kExpectString));
}

template <class S>
Result<std::optional<std::string>, typename S::Error> read_optional_text(S& s) {
  switch (TRY(s.peek())) {
    case JsonKind::kNull:
      TRY(s.null());
      return std::optional<std::string>();
    case JsonKind::kString:
      return std::optional<std::string>(TRY(s.string()));
    default:
      return unexpected(s.type_error(kExpectString));
  }
}

template <class S>
Result<bool, typename S::Error> read_bool(S& s, bool null_is_false) {
  JsonKind kind = TRY(s.peek());
  if (kind == JsonKind::kBool) return s.boolean();
  if (kind == JsonKind::kNull && null_is_false) {
    TRY(s.null());
    return false;
  }
  return unexpected(s.type_error(kExpectBoolean));
}

template <class S>
Result<std::int64_t, typename S::Error> read_i64(S& s) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  if (TRY(s.peek()) == JsonKind::kNumber) return s.integer(kMin, kMax, "i64");
  return unexpected(s.type_error("i64"));
}

// classification: null reads as 0.
template <class S>
Result<std::int32_t, typename S::Error> read_i32_or_null(S& s) {
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  switch (TRY(s.peek())) {
    case JsonKind::kNull:
      TRY(s.null());
      return 0;
    case JsonKind::kNumber:
      return static_cast<std::int32_t>(TRY(s.integer(kMin, kMax, "i32")));
    default:
      return unexpected(s.type_error("i32"));
  }
}

std::optional<std::string> any_key(std::string_view) { return std::nullopt; }

// A record in either form: an object matched by member name (others skipped), or an array by
// position in field order. read_field(source, record, index) reads one field.
template <class Record, class S, class FieldFn>
Result<Record, typename S::Error> read_record(S& s, std::string_view expected,
                                              std::span<const std::string_view> fields,
                                              FieldFn read_field) {
  Record record;
  auto index_of = [&](std::string_view key) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i] == key) return i;
    }
    return std::nullopt;
  };
  switch (TRY(s.peek())) {
    case JsonKind::kObject: {
      std::vector<bool> seen(fields.size());
      auto check_key = [&](std::string_view key) -> std::optional<std::string> {
        std::optional<std::size_t> index = index_of(key);
        if (!index) return std::nullopt;
        if (seen[*index]) return json::duplicate_field_message(key);
        seen[*index] = true;
        return std::nullopt;
      };
      TRY(s.members(check_key, [&](std::string_view key, S& value) -> Outcome<S> {
        std::optional<std::size_t> index = index_of(key);
        if (!index) return value.skip();
        return read_field(value, record, *index);
      }));
      return record;
    }
    case JsonKind::kArray: {
      std::size_t next = 0;
      std::size_t count = TRY(s.items(
          fields.size(), [&](S& item) -> Outcome<S> { return read_field(item, record, next++); }));
      if (count > fields.size()) {
        return unexpected(
            s.message(json::invalid_length_message(count, "fewer elements in array")));
      }
      return record;
    }
    default:
      return unexpected(s.type_error(expected));
  }
}

template <class S, class ItemFn>
Outcome<S> read_sequence(S& s, ItemFn item_fn) {
  if (TRY(s.peek()) != JsonKind::kArray) return unexpected(s.type_error(kExpectSequence));
  TRY(s.items(std::numeric_limits<std::size_t>::max(), item_fn));
  return {};
}

constexpr std::string_view kWriteRecordFields[] = {"timestamp", "field", "action"};

template <class S>
Result<WriteRecord, typename S::Error> read_write_record(S& s) {
  return read_record<WriteRecord>(
      s, "struct WriteRecord", kWriteRecordFields,
      [](S& v, WriteRecord& r, std::size_t i) -> Outcome<S> {
        std::string& target = i == 0 ? r.timestamp : i == 1 ? r.field : r.action;
        target = TRY(read_text(v));
        return {};
      });
}

constexpr std::string_view kMetadataFields[] = {"created", "updated", "version", "tags",
                                                "write_history"};

template <class S>
Outcome<S> read_metadata_field(S& v, EntryMetadata& m, std::size_t i) {
  switch (i) {
    case 0:
      m.created = TRY(read_text(v));
      return {};
    case 1:
      m.updated = TRY(read_text(v));
      return {};
    case 2:
      m.version = TRY(read_i64(v));
      return {};
    case 3:
      m.tags.clear();
      return read_sequence(v, [&](S& item) -> Outcome<S> {
        m.tags.push_back(TRY(read_text(item)));
        return {};
      });
    default:
      m.write_history.clear();
      return read_sequence(v, [&](S& item) -> Outcome<S> {
        m.write_history.push_back(TRY(read_write_record(item)));
        return {};
      });
  }
}

constexpr std::string_view kAttachmentFields[] = {"filename", "size", "sha256"};

template <class S>
Result<AttachmentInfo, typename S::Error> read_attachment(S& s) {
  return read_record<AttachmentInfo>(s, "struct AttachmentInfo", kAttachmentFields,
                                     [](S& v, AttachmentInfo& a, std::size_t i) -> Outcome<S> {
                                       if (i == 1) {
                                         a.size = TRY(read_i64(v));
                                       } else {
                                         (i == 0 ? a.filename : a.sha256) = TRY(read_text(v));
                                       }
                                       return {};
                                     });
}

constexpr std::string_view kSecretMetadataFields[] = {"type", "usage_hint", "auto_rotate",
                                                      "expires_at", "attachments"};

template <class S>
Outcome<S> read_secret_metadata_field(S& v, SecretMetadata& m, std::size_t i) {
  switch (i) {
    case 0:
      m.type = TRY(read_text(v));
      return {};
    case 1:
      m.usage_hint = TRY(read_text(v));
      return {};
    case 2:
      m.auto_rotate = TRY(read_bool(v, false));
      return {};
    case 3:
      m.expires_at = TRY(read_optional_text(v));
      return {};
    default:
      if (TRY(v.peek()) != JsonKind::kObject) return unexpected(v.type_error(kExpectMap));
      m.attachments.clear();
      return v.members(any_key, [&](std::string_view key, S& value) -> Outcome<S> {
        m.attachments.insert_or_assign(std::string(key), TRY(read_attachment(value)));
        return {};
      });
  }
}

// meta and secret_meta: null gives the defaults.
template <class Record, class S, class FieldFn>
Result<Record, typename S::Error> read_nullable_record(S& s, std::string_view expected,
                                                       std::span<const std::string_view> fields,
                                                       FieldFn read_field) {
  if (TRY(s.peek()) == JsonKind::kNull) {
    TRY(s.null());
    return Record{};
  }
  return read_record<Record>(s, expected, fields, read_field);
}

template <class S>
Outcome<S> read_data(S& s, EntryData& data) {
  switch (TRY(s.peek())) {
    case JsonKind::kNull:
      TRY(s.null());
      data.clear();
      return {};
    case JsonKind::kObject:
      data.clear();
      return s.members(any_key, [&](std::string_view key, S& value) -> Outcome<S> {
        data.set(std::string(key), TRY(value.value()));
        return {};
      });
    default:
      return unexpected(s.type_error(kExpectMap));
  }
}

constexpr std::string_view kEntryFields[] = {"path",        "data",           "meta",
                                             "secret_meta", "classification", "canary"};

template <class S>
Result<Entry, typename S::Error> read_entry(S& s) {
  return read_record<Entry>(
      s, "struct Entry", kEntryFields, [](S& v, Entry& e, std::size_t i) -> Outcome<S> {
        switch (i) {
          case 0:
            e.path = TRY(read_text(v));
            return {};
          case 1:
            return read_data(v, e.data);
          case 2:
            e.meta = TRY(read_nullable_record<EntryMetadata>(
                v, "struct EntryMetadata", kMetadataFields, read_metadata_field<S>));
            return {};
          case 3:
            e.secret_meta = TRY(read_nullable_record<SecretMetadata>(
                v, "struct SecretMetadata", kSecretMetadataFields, read_secret_metadata_field<S>));
            return {};
          case 4:
            e.classification = TRY(read_i32_or_null(v));
            return {};
          default:
            e.canary = TRY(read_bool(v, true));
            return {};
        }
      });
}

// The offsets of each "-" that starts the number -0 outside strings (not an exponent's sign,
// not followed by a fraction, exponent or more digits).
std::vector<std::size_t> find_negative_zeros(std::string_view text) {
  std::vector<std::size_t> found;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      continue;
    }
    if (c != '-' || i + 1 >= text.size() || text[i + 1] != '0') continue;
    if (i > 0 && (text[i - 1] == 'e' || text[i - 1] == 'E')) continue;
    if (i + 2 < text.size()) {
      char after = text[i + 2];
      if (after == '.' || after == 'e' || after == 'E' || (after >= '0' && after <= '9')) continue;
    }
    found.push_back(i);
  }
  return found;
}

// The text with ".0" after each of those zeros, so that -0 reads as negative zero.
SecretString insert_zero_fractions(std::string_view text, const std::vector<std::size_t>& at) {
  SecretString out;
  out.reserve(text.size() + 2 * at.size());
  std::size_t copied = 0;
  for (std::size_t minus : at) {
    out.append(text.data() + copied, minus + 2 - copied);
    out.append(".0", 2);
    copied = minus + 2;
  }
  out.append(text.data() + copied, text.size() - copied);
  return out;
}

// The first member after "data" in byte order that spells it in other letter cases ("DATA",
// "Data") replaces it.
void adopt_respelled_data(JsonValue& root) {
  if (!root.is_object()) return;
  json::JsonObject& object = root.as_object();
  auto is_respelling = [](std::string_view key) {
    if (key.size() != 4 || key == "data") return false;
    for (std::size_t i = 0; i < 4; ++i) {
      char c = key[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != "data"[i]) return false;
    }
    return true;
  };
  for (const json::JsonMember* m : object.sorted()) {
    if (!is_respelling(m->key)) continue;
    std::string key = m->key;
    JsonValue value = std::move(*object.find(key));
    object.erase(key);
    object.set("data", std::move(value));
    return;
  }
}

// A number written in plain notation with the fewest digits takes the earlier tool's float text
// ("0.000001" -> "1e-6", "100000000000000000000" -> "1e20"); other spellings ("1.50", "1e3",
// "-0.0") and texts beyond the double range stay as written.
void normalise_numbers(JsonValue& value) {
  switch (value.kind()) {
    case JsonKind::kNumber: {
      const std::string& text = value.as_number().text();
      if (json::is_64_bit_integer_text(text)) return;
      std::optional<double> nearest = json::parse_finite_double(text);
      if (!nearest || json::format_plain_float64(*nearest) != text) return;
      value = JsonValue(json::JsonNumber::from_text(json::format_shortest_float64(*nearest)));
      return;
    }
    case JsonKind::kArray:
      for (JsonValue& item : value.as_array()) normalise_numbers(item);
      return;
    case JsonKind::kObject:
      for (json::JsonMember& m : value.as_object().members()) normalise_numbers(m.value);
      return;
    default:
      return;
  }
}

}  // namespace

Result<Entry, StoreError> parse_entry_json(std::string_view text, std::string_view name) {
  std::vector<std::size_t> negative_zeros = find_negative_zeros(text);
  SecretString rewritten;
  if (!negative_zeros.empty()) {
    rewritten = insert_zero_fractions(text, negative_zeros);
    text = rewritten.view();
  }
  auto tree = json::parse_json(text);
  if (!tree) return unexpected(StoreError::invalid_entry(std::string(name), tree.error().text()));
  adopt_respelled_data(*tree);
  TreeSource source(*tree);
  auto entry = read_entry(source);
  json::zeroize_json_value(*tree);
  if (!entry) return unexpected(StoreError::invalid_entry(std::string(name), entry.error()));
  for (auto& [field, value] : entry->data) normalise_numbers(value);
  return std::move(*entry);
}

Result<Entry, json::JsonError> deserialize_entry_for_edit(std::string_view text) {
  JsonReader reader(text);
  StreamSource source(reader);
  Entry entry = TRY(read_entry(source));
  TRY(reader.finish());
  return entry;
}

namespace {

// An upper bound of the written length: every text byte may take six ("\u0001"), and each
// value, key and record member gets room for its quotes, separators and name.
std::size_t text_bound(std::string_view text) { return 6 * text.size() + 3; }

std::size_t value_bound(const JsonValue& value) {
  switch (value.kind()) {
    case JsonKind::kNumber:
      return value.as_number().text().size() + 1;
    case JsonKind::kString:
      return text_bound(value.as_string());
    case JsonKind::kArray: {
      std::size_t size = 3;
      for (const JsonValue& item : value.as_array()) size += value_bound(item);
      return size;
    }
    case JsonKind::kObject: {
      std::size_t size = 3;
      for (const json::JsonMember& m : value.as_object().members()) {
        size += text_bound(m.key) + value_bound(m.value);
      }
      return size;
    }
    default:
      return 6;
  }
}

constexpr std::size_t kMemberRoom = 48;  // a record member's name, quotes and separators

std::size_t entry_bound(const Entry& e) {
  std::size_t size = 16 * kMemberRoom + text_bound(e.path);
  for (const auto& [name, value] : e.data) size += text_bound(name) + value_bound(value);
  size += text_bound(e.meta.created) + text_bound(e.meta.updated);
  for (const std::string& tag : e.meta.tags) size += text_bound(tag);
  for (const WriteRecord& r : e.meta.write_history) {
    size += 4 * kMemberRoom + text_bound(r.timestamp) + text_bound(r.field) + text_bound(r.action);
  }
  const SecretMetadata& s = e.secret_meta;
  size += text_bound(s.type) + text_bound(s.usage_hint) + text_bound(s.expires_at.value_or(""));
  for (const auto& [name, a] : s.attachments) {
    size += 4 * kMemberRoom + text_bound(name) + text_bound(a.filename) + text_bound(a.sha256);
  }
  return size;
}

void write_text_member(json::JsonWriter& w, std::string_view name, std::string_view text) {
  w.key(name);
  w.string(text);
}

void write_metadata(json::JsonWriter& w, const EntryMetadata& m) {
  w.begin_object();
  write_text_member(w, "created", m.created);
  write_text_member(w, "updated", m.updated);
  w.key("version");
  w.integer(m.version);
  if (!m.tags.empty()) {
    w.key("tags");
    w.begin_array();
    for (const std::string& tag : m.tags) w.string(tag);
    w.end_array();
  }
  if (!m.write_history.empty()) {
    w.key("write_history");
    w.begin_array();
    for (const WriteRecord& r : m.write_history) {
      w.begin_object();
      write_text_member(w, "timestamp", r.timestamp);
      if (!r.field.empty()) write_text_member(w, "field", r.field);
      write_text_member(w, "action", r.action);
      w.end_object();
    }
    w.end_array();
  }
  w.end_object();
}

void write_secret_metadata(json::JsonWriter& w, const SecretMetadata& s) {
  w.begin_object();
  if (!s.type.empty()) write_text_member(w, "type", s.type);
  if (!s.usage_hint.empty()) write_text_member(w, "usage_hint", s.usage_hint);
  if (s.auto_rotate) {
    w.key("auto_rotate");
    w.boolean(true);
  }
  if (s.expires_at) write_text_member(w, "expires_at", *s.expires_at);
  if (!s.attachments.empty()) {
    w.key("attachments");
    w.begin_object();
    for (const auto& [name, a] : s.attachments) {
      w.key(name);
      w.begin_object();
      if (!a.filename.empty()) write_text_member(w, "filename", a.filename);
      w.key("size");
      w.integer(a.size);
      write_text_member(w, "sha256", a.sha256);
      w.end_object();
    }
    w.end_object();
  }
  w.end_object();
}

}  // namespace

SecretBytes serialize_entry(const Entry& entry) {
  json::JsonWriter w(json::JsonEscaping::kStandard);
  w.reserve(entry_bound(entry));
  const std::size_t capacity = w.capacity();
  w.begin_object();
  if (!entry.path.empty()) write_text_member(w, "path", entry.path);
  w.key("data");
  w.begin_object();
  for (const auto& [name, value] : entry.data) {
    w.key(name);
    w.value(value, json::MemberOrder::kSorted);
  }
  w.end_object();
  w.key("meta");
  write_metadata(w, entry.meta);
  w.key("secret_meta");
  write_secret_metadata(w, entry.secret_meta);
  if (entry.classification != 0) serialize_entry_classification(w, entry.classification);
  if (entry.canary) {
    w.key("canary");
    w.boolean(true);
  }
  w.end_object();
  // Invariant: the bound held, so the text never moved and left no copy behind.
  assert(w.capacity() == capacity);
  (void)capacity;
  return w.take_secret_bytes();
}

}  // namespace quillbox::store
