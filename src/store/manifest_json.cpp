#include "store/manifest_json.hpp"

#include <array>
#include <cassert>
#include <charconv>
#include <optional>

#include "json/decode_errors.hpp"
#include "json/go_number.hpp"
#include "json/writer.hpp"

namespace quillbox::store {
namespace {

using json::JsonError;
using json::JsonKind;
using json::JsonReader;

template <class T>
using Read = Result<T, JsonError>;

constexpr std::string_view kExpectManifest = "struct Manifest";
constexpr std::string_view kExpectEntry = "struct ManifestEntry";
constexpr std::string_view kExpectEntryMap = "a bounded manifest entry map";
constexpr std::string_view kExpectString = "a string";
constexpr std::string_view kExpectU64 = "u64";

constexpr std::array<std::string_view, 5> kManifestFields = {"version", "generation", "created",
                                                             "updated", "entries"};
constexpr std::array<std::string_view, 3> kEntryFields = {"sha256", "size", "mtime"};

// The value that stands where a record was expected, described as the type error names it.
// Scalars are consumed first, so the message sits after them.
Read<std::string> describe_next(JsonReader& r) {
  switch (TRY(r.peek_kind())) {
    case JsonKind::kNull:
      TRY(r.read_null());
      return std::string(json::kFoundNull);
    case JsonKind::kBool:
      return json::describe_bool(TRY(r.read_bool()));
    case JsonKind::kNumber:
      return json::describe_number_text(TRY(r.read_number()));
    case JsonKind::kString:
      return json::describe_string(TRY(r.read_string()));
    case JsonKind::kArray:
      return std::string(json::kFoundSequence);
    case JsonKind::kObject:
      return std::string(json::kFoundMap);
  }
  return std::string(json::kFoundNull);
}

JsonError type_error(JsonReader& r, std::string_view expected) {
  auto found = describe_next(r);
  if (!found) return std::move(found).error();
  return r.error_at_position(json::invalid_type_message(*found, expected));
}

Read<std::string> read_text(JsonReader& r) {
  if (TRY(r.peek_kind()) != JsonKind::kString) return unexpected(type_error(r, kExpectString));
  return r.read_string();
}

Read<std::uint64_t> read_u64(JsonReader& r) {
  if (TRY(r.peek_kind()) != JsonKind::kNumber) return unexpected(type_error(r, kExpectU64));
  std::string_view text = TRY(r.read_number());
  if (text.find_first_of(".eE") == std::string_view::npos) {
    if (text.front() == '-') {
      std::optional<std::int64_t> value = json::parse_int64_text(text);
      if (value) {
        return unexpected(r.error_at_position(json::invalid_value_message(
            json::describe_integer(std::to_string(*value)), kExpectU64)));
      }
    } else {
      std::uint64_t value = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (ec == std::errc() && end == text.data() + text.size()) return value;
    }
  }
  std::optional<double> value = json::parse_finite_double(text);
  if (!value) return unexpected(r.error_at_position("number out of range"));
  return unexpected(
      r.error_at_position(json::invalid_type_message(json::describe_float(*value), kExpectU64)));
}

// A record given as an object (members by name, unknown ones skipped, a repeat refused, a
// missing one reported after the closing brace) or as an array of its values in member order.
// field(reader, index) reads the value of one member.
template <std::size_t N, class FieldFn>
Read<void> read_record(JsonReader& r, std::string_view expected,
                       const std::array<std::string_view, N>& names, FieldFn field) {
  switch (TRY(r.peek_kind())) {
    case JsonKind::kObject: {
      std::array<bool, N> seen{};
      TRY(r.begin_object());
      for (bool first = true; TRY(r.has_next_key(first));) {
        std::string key = TRY(r.read_key());
        std::size_t index = 0;
        while (index < N && names[index] != key) ++index;
        if (index < N && seen[index]) {
          return unexpected(r.error_at_position(json::duplicate_field_message(key)));
        }
        TRY(r.read_colon());
        if (index == N) {
          TRY(r.skip_value());
          continue;
        }
        seen[index] = true;
        TRY(field(r, index));
      }
      TRY(r.end_object());
      for (std::size_t i = 0; i < N; ++i) {
        if (!seen[i]) return unexpected(r.error_at_position(json::missing_field_message(names[i])));
      }
      return {};
    }
    case JsonKind::kArray: {
      TRY(r.begin_array());
      std::size_t count = 0;
      for (bool first = true; TRY(r.has_next_element(first)); ++count) {
        if (count < N) {
          TRY(field(r, count));
        } else {
          TRY(r.skip_value());
        }
      }
      TRY(r.end_array());
      if (count < N) {
        std::string with = std::string(expected) + " with " + std::to_string(N) + " elements";
        return unexpected(r.error_at_position(json::invalid_length_message(count, with)));
      }
      if (count > N) {
        return unexpected(
            r.error_at_position(json::invalid_length_message(count, "fewer elements in array")));
      }
      return {};
    }
    default:
      return unexpected(type_error(r, expected));
  }
}

Read<ManifestEntry> read_entry(JsonReader& r) {
  ManifestEntry entry;
  TRY(read_record(r, kExpectEntry, kEntryFields, [&](JsonReader& v, std::size_t i) -> Read<void> {
    switch (i) {
      case 0:
        entry.sha256 = TRY(read_text(v));
        break;
      case 1:
        entry.size = TRY(read_u64(v));
        break;
      default:
        entry.mtime = TRY(read_text(v));
        break;
    }
    return {};
  }));
  return entry;
}

// The entries map, bounded as its names are read: by count and by the bytes of all names.
Read<void> read_entry_map(JsonReader& r, std::map<std::string, ManifestEntry, std::less<>>& out) {
  if (TRY(r.peek_kind()) != JsonKind::kObject) return unexpected(type_error(r, kExpectEntryMap));
  out.clear();
  std::size_t count = 0;
  std::uint64_t name_bytes = 0;
  TRY(r.begin_object());
  for (bool first = true; TRY(r.has_next_key(first));) {
    std::string name = TRY(r.read_key());
    if (++count > kManifestEntryLimit) {
      return unexpected(r.error_at_position(std::string(kManifestEntryLimitText)));
    }
    name_bytes += name.size();
    if (name_bytes > kManifestNameBytesLimit) {
      return unexpected(r.error_at_position("vault resource limit exceeded"));
    }
    TRY(r.read_colon());
    out.insert_or_assign(std::move(name), TRY(read_entry(r)));
  }
  return r.end_object();
}

// Room for the whole text: each text byte may take six ("\u0001"), plus quotes, separators,
// member names and numbers.
std::size_t text_bound(std::string_view text) { return 6 * text.size() + 3; }

std::size_t manifest_bound(const Manifest& m) {
  std::size_t size = 128 + text_bound(m.created) + text_bound(m.updated);
  for (const auto& [name, entry] : m.entries) {
    size += 64 + text_bound(name) + text_bound(entry.sha256) + text_bound(entry.mtime);
  }
  return size;
}

}  // namespace

Result<Manifest, JsonError> parse_manifest_json(std::string_view text) {
  JsonReader r(text);
  Manifest m;
  TRY(read_record(r, kExpectManifest, kManifestFields,
                  [&](JsonReader& v, std::size_t i) -> Read<void> {
                    switch (i) {
                      case 0:
                        m.version = TRY(read_u64(v));
                        break;
                      case 1:
                        m.generation = TRY(read_u64(v));
                        break;
                      case 2:
                        m.created = TRY(read_text(v));
                        break;
                      case 3:
                        m.updated = TRY(read_text(v));
                        break;
                      default:
                        TRY(read_entry_map(v, m.entries));
                        break;
                    }
                    return {};
                  }));
  TRY(r.finish());
  return m;
}

SecretBytes serialize_manifest_json(const Manifest& m) {
  json::JsonWriter w(json::JsonEscaping::kStandard);
  w.reserve(manifest_bound(m));
  [[maybe_unused]] const std::size_t capacity = w.capacity();
  w.begin_object();
  w.key("version");
  w.unsigned_integer(m.version);
  w.key("generation");
  w.unsigned_integer(m.generation);
  w.key("created");
  w.string(m.created);
  w.key("updated");
  w.string(m.updated);
  w.key("entries");
  w.begin_object();
  for (const auto& [name, entry] : m.entries) {
    w.key(name);
    w.begin_object();
    w.key("sha256");
    w.string(entry.sha256);
    w.key("size");
    w.unsigned_integer(entry.size);
    w.key("mtime");
    w.string(entry.mtime);
    w.end_object();
  }
  w.end_object();
  w.end_object();
  // Invariant: the bound held, so the text never moved and left no copy behind.
  assert(w.capacity() == capacity);
  std::string text = w.take();
  SecretBytes out(as_bytes(text));
  secure_wipe(text.data(), text.capacity());
  return out;
}

}  // namespace quillbox::store
