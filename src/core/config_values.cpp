#include "core/config_values.hpp"

#include <limits>

namespace quillbox::core {
namespace {

const yaml::Value& null_value() {
  static const yaml::Value null;
  return null;
}

ConfigError must_be(std::string_view name, std::string_view what) {
  return ConfigError::invalid(std::string(name) + " must be " + std::string(what));
}

}  // namespace

const yaml::Value* yaml_get(const yaml::Value& mapping, std::string_view key) {
  return mapping.untagged().find(key);
}

const yaml::Value* yaml_get_given(const yaml::Value& mapping, std::string_view key) {
  const yaml::Value& map = mapping.untagged();
  const yaml::Value* record = map.find_null_key();
  if (record == nullptr || !record->is_sequence()) return nullptr;
  for (const yaml::Value& written : record->items()) {
    if (written.is_string() && written.text() == key) {
      const yaml::Value* value = map.find(key);
      return value != nullptr ? value : &null_value();
    }
  }
  return nullptr;
}

Result<const yaml::Value*, ConfigError> require_yaml_mapping(const yaml::Value& value) {
  const yaml::Value& inner = value.untagged();
  if (!inner.is_mapping()) {
    return unexpected(ConfigError::invalid("top-level YAML document must be a mapping"));
  }
  return &inner;
}

std::optional<std::int64_t> yaml_int64(const yaml::Value& value) {
  const yaml::Value& v = value.untagged();
  if (v.kind() == yaml::Value::Kind::Int) return v.as_int();
  if (v.kind() == yaml::Value::Kind::Uint &&
      v.as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(v.as_uint());
  }
  return std::nullopt;
}

Result<std::string, ConfigError> read_config_string(const yaml::Value& value,
                                                    std::string_view name) {
  const yaml::Value& v = value.untagged();
  if (v.is_null()) return std::string();
  if (v.is_string()) return v.text();
  return unexpected(must_be(name, "a string"));
}

Result<bool, ConfigError> read_config_bool(const yaml::Value& value, std::string_view name) {
  const yaml::Value& v = value.untagged();
  if (v.is_null()) return false;
  if (v.kind() == yaml::Value::Kind::Bool) return v.as_bool();
  return unexpected(must_be(name, "a boolean"));
}

Result<std::int64_t, ConfigError> read_config_int(const yaml::Value& value, std::string_view name) {
  if (value.untagged().is_null()) return std::int64_t{0};
  if (auto n = yaml_int64(value)) return *n;
  return unexpected(must_be(name, "an integer"));
}

Result<ConfigDuration, ConfigError> read_config_duration(const yaml::Value& value,
                                                         std::string_view name) {
  if (value.untagged().is_null()) return ConfigDuration{};
  if (auto n = yaml_int64(value)) return ConfigDuration::from_nanos(*n);
  return unexpected(must_be(name, "a duration"));
}

Result<std::vector<std::string>, ConfigError> read_config_string_list(const yaml::Value& value,
                                                                      std::string_view name) {
  const yaml::Value& v = value.untagged();
  if (v.is_null()) return std::vector<std::string>();
  if (!v.is_sequence()) return unexpected(must_be(name, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.items().size());
  for (const yaml::Value& item : v.items()) out.push_back(TRY(read_config_string(item, name)));
  return out;
}

}  // namespace quillbox::core
