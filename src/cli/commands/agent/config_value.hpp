// The value tree of the agent tools' client configuration files (JSON, YAML and TOML): one tree
// for all three, so that the editor reads, changes and writes them the same way. Tables iterate
// in byte-wise key order whatever order the file had; integers are signed 64-bit and every other
// number a double.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/gcc_false_positives.hpp"

namespace quillbox::cli::agent {

class AgentConfigValue;
using ConfigArray = std::vector<AgentConfigValue>;
using ConfigTable = std::map<std::string, AgentConfigValue, std::less<>>;

// Values are built and moved through a variant; see gcc_false_positives.hpp.
QUILLBOX_GCC_UNINIT_FALSE_POSITIVE_BEGIN
class AgentConfigValue {
 public:
  enum class Kind : std::uint8_t { kUnit, kBool, kInteger, kFloat, kString, kArray, kTable };

  AgentConfigValue() = default;  // Unit
  static AgentConfigValue boolean(bool value) { return AgentConfigValue(Data(value)); }
  static AgentConfigValue integer(std::int64_t value) { return AgentConfigValue(Data(value)); }
  static AgentConfigValue floating(double value) { return AgentConfigValue(Data(value)); }
  static AgentConfigValue string(std::string value) {
    return AgentConfigValue(Data(std::move(value)));
  }
  static AgentConfigValue array(ConfigArray items = {}) {
    return AgentConfigValue(Data(std::move(items)));
  }
  static AgentConfigValue table(ConfigTable entries = {}) {
    return AgentConfigValue(Data(std::move(entries)));
  }

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_table() const { return kind() == Kind::kTable; }
  bool is_scalar() const { return kind() != Kind::kArray && kind() != Kind::kTable; }

  bool as_bool() const { return std::get<bool>(data_); }
  std::int64_t as_integer() const { return std::get<std::int64_t>(data_); }
  double as_float() const { return std::get<double>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const ConfigArray& as_array() const { return std::get<ConfigArray>(data_); }
  ConfigArray& as_array() { return std::get<ConfigArray>(data_); }
  const ConfigTable& as_table() const { return std::get<ConfigTable>(data_); }
  ConfigTable& as_table() { return std::get<ConfigTable>(data_); }

  // A table's member, or null when absent or when this is not a table.
  const AgentConfigValue* find(std::string_view key) const;

  friend bool operator==(const AgentConfigValue&, const AgentConfigValue&);

 private:
  using Data = std::variant<std::monostate, bool, std::int64_t, double, std::string, ConfigArray,
                            ConfigTable>;
  explicit AgentConfigValue(Data data) : data_(std::move(data)) {}
  Data data_;
};
QUILLBOX_GCC_UNINIT_FALSE_POSITIVE_END

// A float as the TOML and YAML writers put it: a whole number below 9e15 in magnitude as an
// integer ("2", "0" for -0.0), otherwise the shortest positional text that reads back as the same
// double; "NaN", "inf", "-inf".
std::string format_config_float(double value);

}  // namespace quillbox::cli::agent
