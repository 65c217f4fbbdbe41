#include "core/config_typed.hpp"

#include <algorithm>
#include <deque>
#include <vector>

#include "core/config_keys.hpp"

namespace quillbox::core {
namespace {

// The rows directly beneath `prefix` ("" for the top), raw keys left out: the typed decoding
// does not know them.
std::vector<yaml::GoField> fields_beneath(std::string_view prefix) {
  std::vector<yaml::GoField> fields;
  for (const ConfigKey& key : config_keys()) {
    if (key.go_type.empty() || !key.path.starts_with(prefix)) continue;
    std::string_view name = key.path.substr(prefix.size());
    if (name.find('.') == std::string_view::npos) fields.push_back({name, key.go_type});
  }
  return fields;
}

// The prefix of the rows that make up a row's record: a map's or a list's elements stand under
// "*".
std::string record_prefix(const ConfigKey& key) {
  std::string_view type = key.go_type;
  if (type.starts_with('*')) type.remove_prefix(1);
  bool elements = type.starts_with("map[") || type.starts_with("[]");
  return std::string(key.path) + (elements ? ".*." : ".");
}

class ConfigTypes {
 public:
  ConfigTypes() {
    add("Config", "");
    for (const ConfigKey& key : config_keys()) {
      if (!key.record_type().empty()) add(key.record_type(), record_prefix(key));
    }
    std::sort(records_.begin(), records_.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    registry_ = {"config", records_};
  }

  const yaml::GoTypeRegistry& registry() const { return registry_; }

 private:
  void add(std::string_view name, const std::string& prefix) {
    fields_.push_back(fields_beneath(prefix));
    records_.push_back({name, fields_.back()});
  }

  std::deque<std::vector<yaml::GoField>> fields_;  // a deque keeps the spans valid
  std::vector<yaml::GoRecordType> records_;
  yaml::GoTypeRegistry registry_;
};

}  // namespace

const yaml::GoTypeRegistry& config_go_types() {
  static const ConfigTypes types;
  return types.registry();
}

std::optional<std::string> unmarshal_config_yaml(std::string_view text) {
  return yaml::unmarshal_go_yaml(text, config_go_types(), "Config");
}

}  // namespace quillbox::core
