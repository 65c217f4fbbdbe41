// The one JSON writer: compact output with a choice of string-escaping profile.
//
//   JsonWriter w(JsonEscaping::kGoHtmlSafe);
//   w.begin_object();
//   w.key("tool");
//   w.string("quillbox");
//   w.end_object();
//   std::string text = w.take();
//
// Commas and colons are placed by the writer; no whitespace is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.hpp"
#include "json/value.hpp"

namespace quillbox::json {

enum class JsonEscaping : std::uint8_t {
  // The standard escapes: \" \\ \b \t \n \f \r, other bytes below 0x20 as \u00hh, everything
  // else as it is.
  kStandard,
  // Go's encoding/json: the standard escapes plus "&", "<", ">", U+2028 and U+2029 as \u0026,
  // \u003c, \u003e, \u2028 and \u2029.
  kGoHtmlSafe,
  // Go's encoding/json in full: kGoHtmlSafe, and each byte that does not start a valid UTF-8
  // sequence as \ufffd.
  kGoEncoder,
};

// How a writer orders the members of a JsonObject.
enum class MemberOrder : std::uint8_t {
  kSorted,    // ascending byte order of keys (Go's maps, the reader's objects)
  kAsStored,  // the order the members were added
};

// Appends the string literal of text, quotation marks included. Text is expected to be UTF-8;
// other bytes are copied as they are.
void append_json_string(std::string& out, std::string_view text, JsonEscaping escaping);

class JsonWriter {
 public:
  explicit JsonWriter(JsonEscaping escaping = JsonEscaping::kGoHtmlSafe);

  void null();
  void boolean(bool value);
  void integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  // A number written as the given text, unchanged.
  void number_text(std::string_view text);
  void string(std::string_view text);
  void begin_array();
  void end_array();
  void begin_object();
  void key(std::string_view name);
  void end_object();
  // A whole value; objects in the given member order.
  void value(const JsonValue& value, MemberOrder order = MemberOrder::kSorted);
  // Already written JSON text, inserted as one value without checks.
  void raw_value(std::string_view json);

  // Room for capacity bytes in all: a writer of secret text sized up front never reallocates,
  // so no unwiped copy of a partial text is left behind.
  void reserve(std::size_t capacity) { out_.reserve(capacity); }
  std::size_t capacity() const { return out_.capacity(); }

  const std::string& buffer() const { return out_; }
  std::string take() { return std::move(out_); }
  // The text (and suffix, such as a closing newline) in a buffer wiped on release; the writer's
  // own buffer is wiped to its capacity, so a text holding a secret leaves no copy behind.
  SecretString take_secret(std::string_view suffix = {});
  SecretBytes take_secret_bytes();

 private:
  void before_value();

  JsonEscaping escaping_;
  std::string out_;
  std::vector<bool> has_items_;  // per open container: whether a comma is due
  bool after_key_ = false;
};

}  // namespace quillbox::json
