// Taking settings out of the normalized YAML value of "config.yaml", with the reader's wording
// for values of the wrong form ("{} must be a string"). A key is present when the mapping holds
// a value under it, and given when the mapping's key record (the list under its null key) lists
// it, whatever its value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "core/config_duration.hpp"
#include "core/config_error.hpp"
#include "yaml/value.hpp"

namespace quillbox::core {

// The value under a text key, or null when absent (or when `mapping` is no mapping).
const yaml::Value* yaml_get(const yaml::Value& mapping, std::string_view key);

// Null unless the key record lists the key; then the value under it, or a null value when the
// mapping holds none.
const yaml::Value* yaml_get_given(const yaml::Value& mapping, std::string_view key);

// The value without its tags when it is a mapping; else Invalid
// "top-level YAML document must be a mapping".
Result<const yaml::Value*, ConfigError> require_yaml_mapping(const yaml::Value& value);

// Null gives the empty text, false, 0, zero, the empty list. In the messages "{}" is `name`.
Result<std::string, ConfigError> read_config_string(const yaml::Value& value,
                                                    std::string_view name);
Result<bool, ConfigError> read_config_bool(const yaml::Value& value, std::string_view name);
// Any integer within the signed 64-bit range, negative ones included.
Result<std::int64_t, ConfigError> read_config_int(const yaml::Value& value, std::string_view name);
// Integer nanoseconds; a negative count is zero.
Result<ConfigDuration, ConfigError> read_config_duration(const yaml::Value& value,
                                                         std::string_view name);
// A list whose items are read with read_config_string under the same name.
Result<std::vector<std::string>, ConfigError> read_config_string_list(const yaml::Value& value,
                                                                      std::string_view name);

// The signed 64-bit integer a value holds, if it holds one.
std::optional<std::int64_t> yaml_int64(const yaml::Value& value);

}  // namespace quillbox::core
