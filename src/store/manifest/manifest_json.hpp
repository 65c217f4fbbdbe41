// Manifest: the list of a vault's entry files, the plaintext of "manifest.age".
//
//   {"version":1,"generation":3,"created":"...","updated":"...",
//    "entries":{"work/aws":{"sha256":"9f86...","size":412,"mtime":"..."}}}
//
// Written compact, members in this order, entries in byte order of their names. The reader also
// takes each record as an array of its values in member order, skips unknown members, and lets a
// name given twice in "entries" replace the earlier value; its messages are those of the earlier
// tool's JSON library. The entry count and the bytes of all names are bounded while reading, so a
// hostile manifest cannot make the store allocate without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "store/entries/entry.hpp"

namespace quillbox::store {

inline constexpr std::size_t kManifestEntryLimit = 100000;
inline constexpr std::uint64_t kManifestNameBytesLimit = 8388608;
inline constexpr std::string_view kManifestEntryLimitText = "manifest entry count exceeds limit";

struct ManifestEntry {
  std::string sha256;  // of the entry file's bytes, 64 lower-case hex digits
  std::uint64_t size = 0;
  std::string mtime;  // RFC 3339: when a write recorded it, or the file's time for a rebuild

  friend bool operator==(const ManifestEntry&, const ManifestEntry&) = default;
};

struct Manifest {
  std::uint64_t version = 1;     // 0 is written back as 1; other values are kept
  std::uint64_t generation = 0;  // 1 when created or rebuilt, +1 for every later change
  std::string created{kGoZeroTime};
  std::string updated{kGoZeroTime};
  std::map<std::string, ManifestEntry, std::less<>> entries;  // by logical entry name

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// The manifest of a decrypted text. Past kManifestEntryLimit names the read fails with
// kManifestEntryLimitText, past kManifestNameBytesLimit bytes of names with "vault resource limit
// exceeded", both placed where the read stopped.
Result<Manifest, json::JsonError> parse_manifest_json(std::string_view text);

// The compact text; the buffer is sized up front, so no partial copy is left unwiped.
SecretBytes serialize_manifest_json(const Manifest& manifest);

// One member of "entries": the name and its record. Whole writes and in-place edits both write
// through it, so their bytes agree.
void write_manifest_record(json::JsonWriter& w, std::string_view name, const ManifestEntry& entry);

}  // namespace quillbox::store
