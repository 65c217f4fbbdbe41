// The generic YAML value: null, boolean, integer (signed or unsigned 64-bit), float, text,
// sequence, mapping (entries in document order, keys are values) and tagged value. The generic
// reader fills it straight from a text; the typed decoding fills it shaped by Go record types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "yaml/events.hpp"

namespace quillbox::yaml {

class Value {
 public:
  enum class Kind : std::uint8_t {
    Null,
    Bool,
    Int,
    Uint,
    Float,
    String,
    Sequence,
    Mapping,
    Tagged
  };

  Value() = default;  // null
  static Value boolean(bool value);
  static Value integer(std::int64_t value);
  static Value unsigned_integer(std::uint64_t value);
  static Value floating(double value);
  static Value string(std::string value);
  static Value sequence(std::vector<Value> items = {});
  static Value mapping();
  static Value tagged(std::string tag, Value inner);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_sequence() const { return kind_ == Kind::Sequence; }
  bool is_mapping() const { return kind_ == Kind::Mapping; }

  bool as_bool() const { return bool_; }
  std::int64_t as_int() const { return int_; }
  std::uint64_t as_uint() const { return uint_; }
  double as_float() const { return float_; }
  // The text of a string; for a scalar read from a text, also the scalar as written (for
  // "0x1F", "0x1F"); for a tagged value its tag.
  const std::string& text() const { return text_; }
  void set_text(std::string text) { text_ = std::move(text); }

  // A sequence's items.
  const std::vector<Value>& items() const { return children_; }
  std::vector<Value>& items() { return children_; }
  void push_back(Value item) { children_.push_back(std::move(item)); }

  // A mapping's entries, in order.
  std::size_t entry_count() const { return children_.size() / 2; }
  const Value& key_at(std::size_t i) const { return children_[2 * i]; }
  const Value& value_at(std::size_t i) const { return children_[2 * i + 1]; }
  Value& value_at(std::size_t i) { return children_[2 * i + 1]; }
  void insert(Value key, Value value);
  // The value under a string key (tags on keys looked through); the last one when the key is
  // written twice. Nothing for a missing key or a value that is not a mapping.
  const Value* find(std::string_view key) const;
  // The value under the null key (the key record of normalized mappings).
  const Value* find_null_key() const;

  // A tagged value's inner value.
  const Value& inner() const { return children_[0]; }
  // This value with every tag around it removed.
  const Value& untagged() const;

  // Where the value stood in its text (zero for values built in code), and a scalar's style.
  Mark mark;
  ScalarStyle style = ScalarStyle::Plain;

  friend bool operator==(const Value& a, const Value& b);

 private:
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  std::int64_t int_ = 0;
  std::uint64_t uint_ = 0;
  double float_ = 0;
  std::string text_;
  std::vector<Value> children_;  // items; keys and values alternating; a tag's inner value
};

// A short, readable rendering for test failure messages and diagnostics.
std::string describe_value(const Value& value);

}  // namespace quillbox::yaml
