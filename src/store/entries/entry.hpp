// Entry: one vault entry, the record inside every entry file. Its JSON form is entry_json.hpp;
// the members, their defaults and the zero-time text are fixed by the entry files the earlier
// tool wrote, which stay readable both ways.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace quillbox::store {

// Go's zero time: an unset created or updated time.
inline constexpr std::string_view kGoZeroTime = "0001-01-01T00:00:00Z";

struct WriteRecord {
  std::string timestamp;  // RFC 3339
  std::string field;      // the data field concerned; may be empty
  std::string action;

  friend bool operator==(const WriteRecord&, const WriteRecord&) = default;
};

struct EntryMetadata {
  std::string created{kGoZeroTime};  // RFC 3339 as the store clock writes it; any text is read
  std::string updated{kGoZeroTime};
  std::int64_t version = 0;  // writes of the entry so far
  std::vector<std::string> tags;
  std::vector<WriteRecord> write_history;  // oldest first; only ever appended to

  friend bool operator==(const EntryMetadata&, const EntryMetadata&) = default;
};

struct AttachmentInfo {
  std::string filename;  // as the user gave it
  std::int64_t size = 0;
  std::string sha256;  // hexadecimal digest of the content

  friend bool operator==(const AttachmentInfo&, const AttachmentInfo&) = default;
};

struct SecretMetadata {
  std::string type;  // a SecretType keyword (secret_type.hpp); other texts are kept as they are
  std::string usage_hint;
  bool auto_rotate = false;
  std::optional<std::string> expires_at;  // an empty text is present, and written
  // One per data field that holds an attached file, by that field's name.
  std::map<std::string, AttachmentInfo, std::less<>> attachments;

  friend bool operator==(const SecretMetadata&, const SecretMetadata&) = default;
};

// An entry's fields by name, in ascending byte order of the names. The values are the secrets:
// every text inside them is overwritten before the memory is let go (on destruction, assignment,
// erase and clear).
class EntryData {
 public:
  using Map = std::map<std::string, json::JsonValue, std::less<>>;
  using iterator = Map::iterator;
  using const_iterator = Map::const_iterator;

  EntryData() = default;
  EntryData(const EntryData&) = default;
  EntryData(EntryData&& other) noexcept = default;  // leaves other empty
  EntryData& operator=(const EntryData& other);
  EntryData& operator=(EntryData&& other) noexcept;
  ~EntryData() { clear(); }

  std::size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }
  const_iterator begin() const { return fields_.begin(); }
  const_iterator end() const { return fields_.end(); }
  // Values may be changed in place; names may not.
  iterator begin() { return fields_.begin(); }
  iterator end() { return fields_.end(); }

  const json::JsonValue* find(std::string_view name) const;
  json::JsonValue* find(std::string_view name);
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  // Inserts the field or replaces (and wipes) its value.
  void set(std::string name, json::JsonValue value);
  // Removes the field, wiping its value; false when there was none.
  bool erase(std::string_view name);
  void clear();

  friend bool operator==(const EntryData&, const EntryData&) = default;

 private:
  Map fields_;
};

struct Entry {
  std::string path;  // the logical path, such as "work/aws"
  EntryData data;
  EntryMetadata meta;
  SecretMetadata secret_meta;
  std::int32_t classification = 0;  // sensitivity; 0 is unclassified
  bool canary = false;              // a honeytoken: any agent access is an anomaly

  friend bool operator==(const Entry&, const Entry&) = default;
};

}  // namespace quillbox::store
