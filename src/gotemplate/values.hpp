// The values a template computes with: a small closed set of kinds standing in for the Go values
// that Go's text/template sees through reflection. Each kind keeps the Go type name that Go's fmt
// prints for it ("int", "map[string]string", "template.RenderData"), since those names appear in
// error texts and in "%T".
//
// Values are immutable. Copies share the bytes of strings, maps and the record, so copying is
// cheap; the bytes are wiped when the last copy goes, because they usually hold secret values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillbox::gotemplate {

// Immutable bytes shared by every copy. Not thread-safe: values live on the one thread that runs
// a render.
class TemplateBytes {
 public:
  TemplateBytes() = default;
  explicit TemplateBytes(std::string_view bytes);
  TemplateBytes(const TemplateBytes& other);
  TemplateBytes(TemplateBytes&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  TemplateBytes& operator=(const TemplateBytes& other);
  TemplateBytes& operator=(TemplateBytes&& other) noexcept;
  ~TemplateBytes() { release(); }

  std::string_view view() const;
  std::size_t size() const { return view().size(); }
  bool empty() const { return size() == 0; }

 private:
  struct Block;
  void release();
  Block* block_ = nullptr;
};

// A map from string to string in ascending byte order of its keys (Go's map[string]string as fmt
// and range meet it).
class TemplateMap {
 public:
  struct Entry {
    TemplateBytes key;
    TemplateBytes value;
  };
  // Sorts the entries; a repeated key keeps its last value.
  explicit TemplateMap(std::vector<Entry> entries);

  const std::vector<Entry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  const TemplateBytes* find(std::string_view key) const;

 private:
  std::vector<Entry> entries_;
};
using TemplateMapRef = std::shared_ptr<const TemplateMap>;

// RenderData as templates see it: the fields Name, Refs and Values, in that order.
struct TemplateRecord {
  TemplateBytes name;
  TemplateMapRef refs;
  TemplateMapRef values;
};
using TemplateRecordRef = std::shared_ptr<const TemplateRecord>;

enum class ValueKind : std::uint8_t {
  kNil,
  kBool,
  kInt,
  kUint8,
  kFloat64,
  kComplex128,
  kString,
  kMap,
  kRecord,
  kError,
};

class TemplateValue {
 public:
  struct Complex {
    double real;
    double imag;
  };

  TemplateValue() = default;  // nil
  static TemplateValue boolean(bool value) { return TemplateValue(Data(value)); }
  static TemplateValue integer(std::int64_t value) { return TemplateValue(Data(value)); }
  static TemplateValue byte(std::uint8_t value) { return TemplateValue(Data(value)); }
  static TemplateValue float64(double value) { return TemplateValue(Data(value)); }
  static TemplateValue complex128(double real, double imag) {
    return TemplateValue(Data(Complex{real, imag}));
  }
  static TemplateValue string(TemplateBytes bytes) { return TemplateValue(Data(std::move(bytes))); }
  static TemplateValue map(TemplateMapRef map) { return TemplateValue(Data(std::move(map))); }
  static TemplateValue record(TemplateRecordRef record) {
    return TemplateValue(Data(std::move(record)));
  }
  // A failed function's message, only ever formatted through "%w".
  static TemplateValue error(std::string message) {
    return TemplateValue(Data(ErrorText{std::move(message)}));
  }

  ValueKind kind() const { return static_cast<ValueKind>(data_.index()); }
  bool is_nil() const { return kind() == ValueKind::kNil; }

  // Accessors for the matching kind only.
  bool as_bool() const { return std::get<bool>(data_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(data_); }
  std::uint8_t as_uint8() const { return std::get<std::uint8_t>(data_); }
  double as_float64() const { return std::get<double>(data_); }
  Complex as_complex() const { return std::get<Complex>(data_); }
  const TemplateBytes& as_bytes() const { return std::get<TemplateBytes>(data_); }
  std::string_view as_string() const { return as_bytes().view(); }
  const TemplateMap& as_map() const { return *std::get<TemplateMapRef>(data_); }
  const TemplateMapRef& map_ref() const { return std::get<TemplateMapRef>(data_); }
  const TemplateRecord& as_record() const { return *std::get<TemplateRecordRef>(data_); }
  const std::string& error_message() const { return std::get<ErrorText>(data_).message; }

 private:
  struct ErrorText {
    std::string message;
  };
  // The order matches ValueKind.
  using Data = std::variant<std::monostate, bool, std::int64_t, std::uint8_t, double, Complex,
                            TemplateBytes, TemplateMapRef, TemplateRecordRef, ErrorText>;
  explicit TemplateValue(Data data) : data_(std::move(data)) {}
  Data data_;
};

// A copy: strings, maps and the record are shared, not duplicated.
inline TemplateValue clone_template_value(const TemplateValue& value) { return value; }

TemplateValue make_string_value(std::string_view bytes);

// Go's type name of the value's kind; empty for nil, which callers print as "<nil>".
std::string_view template_type_name(const TemplateValue& value);

// Go's text/template truth: false for nil, false, 0, 0.0 (NaN is true), 0+0i, "" and an empty
// map; true otherwise.
bool template_truth(const TemplateValue& value);

}  // namespace quillbox::gotemplate
