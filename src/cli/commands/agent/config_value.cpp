#include "cli/commands/agent/config_value.hpp"

#include <cmath>

#include "json/shortest_float.hpp"

namespace quillbox::cli::agent {

const AgentConfigValue* AgentConfigValue::find(std::string_view key) const {
  if (!is_table()) return nullptr;
  const auto& entries = as_table();
  auto it = entries.find(key);
  return it == entries.end() ? nullptr : &it->second;
}

bool operator==(const AgentConfigValue& a, const AgentConfigValue& b) { return a.data_ == b.data_; }

std::string format_config_float(double value) {
  if (std::isfinite(value) && std::fabs(value) < 9e15 && std::trunc(value) == value) {
    return std::to_string(static_cast<std::int64_t>(value));
  }
  return json::format_plain_float64(value);
}

}  // namespace quillbox::cli::agent
