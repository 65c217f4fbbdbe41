// The configuration's Go record types, as the earlier tool declared them, for the typed YAML
// decoding: which keys each record has and what Go type each key holds, built from the rows of
// config_keys. Keys not listed are ignored by decoding; "envAllowlist", "envWhitelist" and the
// agent hook lists are checked but never kept.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "yaml/typed_decode.hpp"

namespace quillbox::core {

// Record types print as "config.{name}" in type errors.
const yaml::GoTypeRegistry& config_go_types();

// The typed check of a whole "config.yaml": nothing, or the earlier tool's one error text
// ("yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into
// map[string]config.AgentProfile"). A text without a document is no error.
std::optional<std::string> unmarshal_config_yaml(std::string_view text);

}  // namespace quillbox::core
