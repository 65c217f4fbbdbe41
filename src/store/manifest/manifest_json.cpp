#include "store/manifest/manifest_json.hpp"

#include <cassert>
#include <cstdint>
#include <limits>

#include "json/record_reader.hpp"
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
constexpr json::RecordFields<5> kManifestFields{
    {"version", "generation", "created", "updated", "entries"}};
constexpr json::RecordFields<3> kEntryFields{{"sha256", "size", "mtime"}};

Read<std::string> read_text(JsonReader& r) { return json::read_typed_string(r); }

Read<std::uint64_t> read_u64(JsonReader& r) {
  return json::read_typed_unsigned(r, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Read<ManifestEntry> read_entry(JsonReader& r) {
  ManifestEntry entry;
  TRY(json::read_record(r, kExpectEntry, kEntryFields,
                        [&](JsonReader& v, std::size_t i) -> Read<void> {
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
  if (TRY(r.peek_kind()) != JsonKind::kObject)
    return unexpected(json::type_error_at_next(r, kExpectEntryMap));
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
  TRY(json::read_record(r, kExpectManifest, kManifestFields,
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
  for (const auto& [name, entry] : m.entries) write_manifest_record(w, name, entry);
  w.end_object();
  w.end_object();
  // Invariant: the bound held, so the text never moved and left no copy behind.
  assert(w.capacity() == capacity);
  return w.take_secret_bytes();
}

void write_manifest_record(json::JsonWriter& w, std::string_view name, const ManifestEntry& entry) {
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

}  // namespace quillbox::store
