// `config set`: changes one setting of "config.yaml" in place. The document is edited losslessly
// (comments and layout kept, indentation normalised), written atomically and validated. The two
// settings that shape the protection of values, security.value_approval and
// security.approval_fallback, change under the vault lock; a weakening change needs the value
// gate's approval and is sealed (security.gate: a counter and a MAC under the vault's gate key,
// the counter also kept in the keyring), so that a hand edit of the gate state shows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli/commands/config_files.hpp"
#include "core/config.hpp"

namespace quillbox::cli {

struct ConfigSetRequest {
  std::string path;   // the configuration file
  std::string key;    // the dotted path as typed
  std::string value;  // the value text as typed
  bool quiet = false;
};

// "value_approval" or "approval_fallback" when setting the key to the value changes that gate
// field of the current configuration; nothing otherwise.
std::optional<std::string> gate_change_field(std::string_view key, std::string_view value,
                                             const core::Config& config);

// (old, new) descriptions of a weakening change; nothing for any other change.
std::optional<std::pair<std::string, std::string>> gate_change_details(std::string_view key,
                                                                       std::string_view value,
                                                                       const core::Config& config);

ConfigCommandResult run_config_set_command(const ConfigSetRequest& request);

}  // namespace quillbox::cli
