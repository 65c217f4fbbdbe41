// Decoding import documents into typed records with the semantics and error texts of Go's
// encoding/json (json.Unmarshal, and json.Decoder.Decode of a first value): fields matched by
// their JSON key exactly and then under Go's case folding, unknown keys skipped, null leaving a
// field as it was, lists and records decoded in place, and every type mismatch recorded without
// stopping, the first one becoming the error ("json: cannot unmarshal number into Go struct
// field cxfItem.accounts.items.title of type string").
//
// Syntax is checked first by the one JSON tokenizer's Go layer (json/go_syntax_errors), so the
// decoder only walks text known to be valid.
//
// A record takes part through a GoRecord specialisation naming its Go type and its fields:
//
//   struct CxfVersion { std::int64_t major = 0, minor = 0; };
//   template <> struct GoRecord<CxfVersion> {
//     static constexpr std::string_view name = "cxfVersion";
//     static constexpr std::array fields = {go_field<&CxfVersion::major>("major"),
//                                           go_field<&CxfVersion::minor>("minor")};
//   };
//   CxfVersion v = TRY(go_json_unmarshal<CxfVersion>(text));
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quillbox::sync {

// A decoded JSON text. Import documents carry passwords in any string, so every one is wiped
// when it goes.
struct GoText {
  std::string value;

  GoText() = default;
  explicit GoText(std::string text) : value(std::move(text)) {}
  GoText(const GoText&) = default;
  GoText(GoText&&) noexcept = default;
  GoText& operator=(const GoText& other);
  GoText& operator=(GoText&& other) noexcept;
  ~GoText() { wipe(); }

  bool empty() const { return value.empty(); }
  void wipe();

  friend bool operator==(const GoText& a, const GoText& b) { return a.value == b.value; }
};

// json.RawMessage: the exact text of a value (escapes and inner white space kept).
struct GoRawJson {
  GoText bytes;
};

// A cursor over one value's valid JSON text.
class GoJsonDecoder {
 public:
  explicit GoJsonDecoder(std::string_view input) : input_(input) {}

  void skip_whitespace();
  // The byte that starts the next value (after white space); 0 at the end.
  char peek();
  // Moves past the value that starts at or after the position.
  void skip_value();
  // With the position on an opening quote: the unescaped text (bytes outside valid UTF-8 as
  // U+FFFD), the position then past the closing quote.
  std::string read_string();
  // The number at the position, moved past.
  std::string_view number_text();
  // The exact text of the value at or after the position, moved past.
  std::string_view raw_value();
  // Inside an object or array after its opening bracket: past white space and commas; false on
  // the closing bracket (moved past it).
  bool next_in_container(char close);
  // Past the colon after a key.
  void skip_colon();
  void advance() { ++pos_; }

 private:
  std::size_t value_end(std::size_t start) const;

  std::string_view input_;
  std::size_t pos_ = 0;
};

// Where decoding is and the first error met.
struct GoJsonErrorContext {
  std::vector<std::string_view> fields;  // declared keys of the fields being decoded
  std::string_view struct_name;          // the record whose field is being decoded
  std::optional<std::string> saved;
  bool fatal = false;

  // A type mismatch: kept only when no error was recorded yet.
  void record_type_error(std::string_view kind, const std::string& go_type);
  // A custom decoder's value-level failure: replaces any earlier error, and nothing replaces it.
  void record_fatal_error(std::string_view kind, std::string_view suffix,
                          const std::string& go_type);

 private:
  std::string message(std::string_view kind, std::string_view suffix,
                      const std::string& go_type) const;
};

// Go's word for the kind of value starting with this byte: "string", "array", "bool",
// "null", "object", else "number".
std::string_view go_json_kind_word(char first);

// How a target type decodes: its Go type text and its unmarshal.
template <class T>
struct GoJson;

template <>
struct GoJson<GoText> {
  static std::string type_name() { return "string"; }
  static void unmarshal(GoText& target, GoJsonDecoder& d, GoJsonErrorContext& ctx);
};

template <>
struct GoJson<std::int64_t> {
  static std::string type_name() { return "int"; }
  static void unmarshal(std::int64_t& target, GoJsonDecoder& d, GoJsonErrorContext& ctx);
};

template <>
struct GoJson<bool> {
  static std::string type_name() { return "bool"; }
  static void unmarshal(bool& target, GoJsonDecoder& d, GoJsonErrorContext& ctx);
};

template <>
struct GoJson<GoRawJson> {
  static std::string type_name() { return "json.RawMessage"; }
  static void unmarshal(GoRawJson& target, GoJsonDecoder& d, GoJsonErrorContext& ctx);
};

template <class T>
struct GoJson<std::vector<T>> {
  static std::string type_name() { return "[]" + GoJson<T>::type_name(); }
  static void unmarshal(std::vector<T>& target, GoJsonDecoder& d, GoJsonErrorContext& ctx) {
    char first = d.peek();
    if (first == 'n') {
      d.skip_value();
      target.clear();
      return;
    }
    if (first != '[') {
      ctx.record_type_error(go_json_kind_word(first), type_name());
      d.skip_value();
      return;
    }
    d.advance();
    std::size_t count = 0;
    while (d.next_in_container(']')) {
      if (target.size() <= count) target.emplace_back();
      GoJson<T>::unmarshal(target[count], d, ctx);
      ++count;
    }
    target.resize(count);
  }
};

// One field of a record: its JSON key and how it decodes.
template <class Record>
struct GoField {
  std::string_view key;
  void (*decode)(Record&, GoJsonDecoder&, GoJsonErrorContext&);
};

template <class M>
struct GoMemberTraits;
template <class R, class T>
struct GoMemberTraits<T R::*> {
  using Record = R;
  using Type = T;
};

template <auto Member>
void go_decode_member(typename GoMemberTraits<decltype(Member)>::Record& record, GoJsonDecoder& d,
                      GoJsonErrorContext& ctx) {
  GoJson<typename GoMemberTraits<decltype(Member)>::Type>::unmarshal(record.*Member, d, ctx);
}

template <auto Member>
constexpr GoField<typename GoMemberTraits<decltype(Member)>::Record> go_field(
    std::string_view key) {
  return {key, &go_decode_member<Member>};
}

// Specialised per record: `name` (the bare Go name, empty for an unnamed record) and `fields`.
template <class T>
struct GoRecord;

// The index of the declared key an object key selects (exact, then Go's folding).
std::optional<std::size_t> go_json_lookup_field(std::string_view key, const std::string_view* keys,
                                                std::size_t count);

template <class T>
requires requires { GoRecord<T>::fields; }
struct GoJson<T> {
  static std::string type_name() { return "importer." + std::string(GoRecord<T>::name); }
  static void unmarshal(T& target, GoJsonDecoder& d, GoJsonErrorContext& ctx) {
    char first = d.peek();
    if (first == 'n') {
      d.skip_value();
      return;
    }
    if (first != '{') {
      ctx.record_type_error(go_json_kind_word(first), type_name());
      d.skip_value();
      return;
    }
    static constexpr auto keys = [] {
      std::array<std::string_view, GoRecord<T>::fields.size()> out{};
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = GoRecord<T>::fields[i].key;
      return out;
    }();
    d.advance();
    while (d.next_in_container('}')) {
      std::string key = d.read_string();
      d.skip_colon();
      auto index = go_json_lookup_field(key, keys.data(), keys.size());
      if (!index) {
        d.skip_value();
        continue;
      }
      std::string_view outer = ctx.struct_name;
      ctx.struct_name = GoRecord<T>::name;
      ctx.fields.push_back(keys[*index]);
      GoRecord<T>::fields[*index].decode(target, d, ctx);
      ctx.fields.pop_back();
      ctx.struct_name = outer;
    }
  }
};

// json.Unmarshal of a whole document: Go's syntax error, else the first recorded error.
template <class T>
Result<T, std::string> go_json_unmarshal(std::string_view input);

// json.Decoder.Decode of the first value only: "EOF" for blank input, "unexpected EOF" for a
// value cut short, Go's syntax error, else the first recorded error. Bytes after the value are
// never looked at.
template <class T>
Result<T, std::string> go_json_decode_first(std::string_view input);

// The valid text from the start to the end of its one value, or of its first value.
Result<std::string_view, std::string> go_json_whole_value(std::string_view input);
Result<std::string_view, std::string> go_json_first_value(std::string_view input);

template <class T>
Result<T, std::string> go_json_decode_value(std::string_view value) {
  T target{};
  GoJsonDecoder decoder(value);
  GoJsonErrorContext ctx;
  GoJson<T>::unmarshal(target, decoder, ctx);
  if (ctx.saved) return unexpected(std::move(*ctx.saved));
  return target;
}

template <class T>
Result<T, std::string> go_json_unmarshal(std::string_view input) {
  std::string_view value = TRY(go_json_whole_value(input));
  return go_json_decode_value<T>(value);
}

template <class T>
Result<T, std::string> go_json_decode_first(std::string_view input) {
  std::string_view value = TRY(go_json_first_value(input));
  return go_json_decode_value<T>(value);
}

}  // namespace quillbox::sync
