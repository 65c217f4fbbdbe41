// JSON written byte for byte as the earlier tool's Go encoding/json wrote it: compact, Go's
// HTML-safe string escapes, object members in ascending key order, numbers as their text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/value.hpp"
#include "json/writer.hpp"

namespace quillbox::json {

// The compact writer with Go's escapes, for values and records written for the outside world.
class GoJsonFormatter : public JsonWriter {
 public:
  GoJsonFormatter() : JsonWriter(JsonEscaping::kGoHtmlSafe) {}
};

// The compact Go form of a value.
std::string to_go_json_string(const JsonValue& value);

// The Go string literal of a text, quotation marks included.
std::string go_json_quote(std::string_view text);

// A tree for two-space indented output (json.MarshalIndent with an empty prefix): a leaf value
// (written compactly even when it is a list or object), an object whose members keep the order
// they were built in, or a list.
class OrderedJson {
 public:
  using Members = std::vector<std::pair<std::string, OrderedJson>>;
  using Items = std::vector<OrderedJson>;

  static OrderedJson leaf(JsonValue value) { return OrderedJson(Data(std::move(value))); }
  static OrderedJson object(Members members) { return OrderedJson(Data(std::move(members))); }
  static OrderedJson list(Items items) { return OrderedJson(Data(std::move(items))); }

 private:
  friend void write_go_json_indented(const OrderedJson&, unsigned, std::string&, JsonEscaping);
  using Data = std::variant<JsonValue, Members, Items>;
  explicit OrderedJson(Data data) : data_(std::move(data)) {}
  Data data_;
};

// Appends the indented form of the node at the given depth (callers start at 0), with no final
// line feed. Strings take Go's HTML-safe escapes unless the format asks for the standard ones.
void write_go_json_indented(const OrderedJson& node, unsigned depth, std::string& out,
                            JsonEscaping escaping = JsonEscaping::kGoHtmlSafe);

// Compacts an already written JSON text and applies Go's HTML-safe escapes inside its strings
// (Go's compaction of raw JSON). The input is assumed to be JSON; it is not checked.
std::string go_html_escape_json_text(std::string_view json);

// The canonical form behind the tool-registry hash: sorted keys, and numbers with a fraction or
// exponent rewritten as Go writes a float64 ("1.0" -> "1", "1e21" -> "1e+21", "-0.0" -> "-0").
void write_go_json_schema_value(const JsonValue& value, std::string& out);

struct VersionRecord {
  std::string tool;
  std::string version;
  std::int32_t schema_version = 1;
};
// {"tool":...,"version":...,"schema_version":1}
std::string write_version_json(const VersionRecord& record);

// The web-search tool's answer.
struct SearchAnswer {
  std::string query;
  std::string answer;
  std::string model;                   // left out when empty
  std::vector<std::string> citations;  // left out when empty
};
std::string encode_search_answer(const SearchAnswer& answer);

// The web-question tool's answer.
struct AskAnswer {
  std::string question;
  std::string answer;
  std::string model;                   // left out when empty
  std::vector<std::string> citations;  // left out when empty
  std::vector<std::string> context;    // left out when empty
};
std::string encode_search_answer_with_context(const AskAnswer& answer);

}  // namespace quillbox::json
