// The system's one JSON value.
//
// Numbers keep the exact text they were read or built from ("1.50" stays "1.50"); whether a
// number is an integer or has a fraction or exponent is a property of that text. Objects keep
// their members in the order they were added, with unique keys; writers that need Go's
// ascending key order sort when they write (JsonObject::sorted).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillbox::json {

enum class JsonKind : std::uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };

// A number as its JSON text. The text is trusted to be a JSON number; the reader and the
// from_* constructors guarantee it.
class JsonNumber {
 public:
  static JsonNumber from_text(std::string text) { return JsonNumber(std::move(text)); }
  static JsonNumber from_int(std::int64_t value) { return JsonNumber(std::to_string(value)); }
  static JsonNumber from_uint(std::uint64_t value) { return JsonNumber(std::to_string(value)); }

  const std::string& text() const { return text_; }
  // No ".", "e" or "E": an optional "-" and digits.
  bool is_integer() const { return text_.find_first_of(".eE") == std::string::npos; }

  friend bool operator==(const JsonNumber&, const JsonNumber&) = default;

 private:
  explicit JsonNumber(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

class JsonValue;
struct JsonMember;
using JsonArray = std::vector<JsonValue>;

class JsonObject {
 public:
  // Out of line: JsonMember is not complete here, and clang instantiates the constexpr members
  // of std::vector<JsonMember> as soon as they are named.
  JsonObject();
  JsonObject(const JsonObject&);
  JsonObject(JsonObject&&) noexcept;
  JsonObject& operator=(const JsonObject&);
  JsonObject& operator=(JsonObject&&) noexcept;
  ~JsonObject();

  std::size_t size() const;
  bool empty() const;
  // Members in the order they were added.
  const std::vector<JsonMember>& members() const { return members_; }
  std::vector<JsonMember>& members() { return members_; }

  const JsonValue* find(std::string_view key) const;
  JsonValue* find(std::string_view key);
  // Replaces the value of an existing key in place, or appends a new member.
  void set(std::string key, JsonValue value);
  // Appends without looking for the key: for builders that know it is new.
  void append_unchecked(std::string key, JsonValue value);
  bool erase(std::string_view key);

  // The members in ascending byte order of their keys.
  std::vector<const JsonMember*> sorted() const;

  friend bool operator==(const JsonObject&, const JsonObject&);

 private:
  std::vector<JsonMember> members_;
};

class JsonValue {
 public:
  JsonValue() = default;  // null
  JsonValue(std::nullptr_t) {}
  JsonValue(bool b) : data_(b) {}
  JsonValue(JsonNumber n) : data_(std::move(n)) {}
  JsonValue(std::string s) : data_(std::move(s)) {}
  JsonValue(const char* s) : data_(std::string(s)) {}
  JsonValue(JsonArray a) : data_(std::move(a)) {}
  JsonValue(JsonObject o) : data_(std::move(o)) {}

  JsonValue(const JsonValue&) = default;
  JsonValue(JsonValue&&) noexcept = default;
  JsonValue& operator=(const JsonValue&) = default;
  JsonValue& operator=(JsonValue&&) noexcept = default;
  // Takes nested containers apart with a work list, so that releasing a deeply nested value
  // needs no deep recursion.
  ~JsonValue();

  JsonKind kind() const { return static_cast<JsonKind>(data_.index()); }
  bool is_null() const { return kind() == JsonKind::kNull; }
  bool is_bool() const { return kind() == JsonKind::kBool; }
  bool is_number() const { return kind() == JsonKind::kNumber; }
  bool is_string() const { return kind() == JsonKind::kString; }
  bool is_array() const { return kind() == JsonKind::kArray; }
  bool is_object() const { return kind() == JsonKind::kObject; }

  // Accessors for the matching kind only (asserted).
  bool as_bool() const { return std::get<bool>(data_); }
  const JsonNumber& as_number() const { return std::get<JsonNumber>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const JsonArray& as_array() const { return std::get<JsonArray>(data_); }
  JsonArray& as_array() { return std::get<JsonArray>(data_); }
  const JsonObject& as_object() const { return std::get<JsonObject>(data_); }
  JsonObject& as_object() { return std::get<JsonObject>(data_); }

  friend bool operator==(const JsonValue&, const JsonValue&) = default;

 private:
  // The order matches JsonKind.
  std::variant<std::monostate, bool, JsonNumber, std::string, JsonArray, JsonObject> data_;
};

struct JsonMember {
  std::string key;
  JsonValue value;

  friend bool operator==(const JsonMember&, const JsonMember&) = default;
};

// Overwrites every text value (in lists and object values, at any depth) with zero bytes over
// its whole capacity and empties it. Keys, numbers and booleans stay.
void zeroize_json_value(JsonValue& value);

}  // namespace quillbox::json
