// GoValue: the value tree that the Go-compatible YAML emitter renders, shaped like the values
// Go's encoding/json produces when it decodes into interface{}, except that integers stay
// integers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "json/value.hpp"

namespace quillbox::json {

class GoValue;
using GoSequence = std::vector<GoValue>;
using GoMapping = std::vector<std::pair<std::string, GoValue>>;  // in the order given

class GoValue {
 public:
  enum class Kind : std::uint8_t { kNull, kBool, kInt, kFloat, kString, kSequence, kMapping };

  GoValue() = default;
  static GoValue boolean(bool b) { return GoValue(Data(std::in_place_index<1>, b)); }
  static GoValue integer(std::int64_t i) { return GoValue(Data(std::in_place_index<2>, i)); }
  // Always finite.
  static GoValue floating(double d) { return GoValue(Data(std::in_place_index<3>, d)); }
  static GoValue string(std::string s) {
    return GoValue(Data(std::in_place_index<4>, std::move(s)));
  }
  static GoValue sequence(GoSequence items) {
    return GoValue(Data(std::in_place_index<5>, std::move(items)));
  }
  static GoValue mapping(GoMapping members) {
    return GoValue(Data(std::in_place_index<6>, std::move(members)));
  }

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool as_bool() const { return std::get<1>(data_); }
  std::int64_t as_int() const { return std::get<2>(data_); }
  double as_float() const { return std::get<3>(data_); }
  const std::string& as_string() const { return std::get<4>(data_); }
  const GoSequence& as_sequence() const { return std::get<5>(data_); }
  const GoMapping& as_mapping() const { return std::get<6>(data_); }

  friend bool operator==(const GoValue&, const GoValue&) = default;

 private:
  using Data =
      std::variant<std::monostate, bool, std::int64_t, double, std::string, GoSequence, GoMapping>;
  explicit GoValue(Data data) : data_(std::move(data)) {}
  Data data_;
};

// null, bool and text map directly; a number that is an integer within the signed 64-bit range
// becomes int, another that reads as a finite double becomes float, any other (1e400) null;
// object members come in ascending key order.
GoValue json_to_go_value(const JsonValue& value);

}  // namespace quillbox::json
