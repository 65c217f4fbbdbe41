// Every key of a vault's "config.yaml", one row each: its dotted path, the Go type the typed
// decoding checks it against, its default, the words it accepts, and how the commands treat
// it. The typed decoding's record types are built from these rows, and `config get` and
// `config set` ask them which keys are secret, sealed or reserved.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillbox::core {

enum ConfigKeyFlag : std::uint8_t {
  kKeySecret = 1,       // its value is a credential: masked, and released only through the gate
  kKeySealed = 2,       // covered by the gate seal: `config set` changes it under the vault lock
  kKeyReserved = 4,     // written only by a sealed change or the migration cutover
  kKeyRaw = 8,          // not in the typed records: read from the generic value of the text
  kKeyDeprecated = 16,  // read with a warning
  kKeyUnkept = 32,      // checked by the typed decoding, never kept
};

struct ConfigKey {
  // Mapping keys joined with "."; "*" stands for a name the user chooses (agents.*.tier) and
  // for the index of a list item (scan_patterns.*.name).
  std::string_view path;
  // The Go type of the earlier tool's record field: "string", "*bool", "time.Duration",
  // "[]string", "map[string]AgentProfile", "*VaultConfig" (a section). Empty for a raw key.
  std::string_view go_type;
  // The value in force when the key's section is written without it, as `config get` prints
  // it; empty when that is the empty value.
  std::string_view fallback;
  // The words the value must be one of, joined by "|" (compared after trimming, in lower case
  // for the sealed settings); empty when any value of the type is accepted.
  std::string_view choices;
  std::uint8_t flags = 0;

  bool has(ConfigKeyFlag flag) const { return (flags & flag) != 0; }
  // The record type the rows beneath this one make up ("VaultConfig" for a section, a map's or a
  // list's element record); empty for a row with none beneath it.
  std::string_view record_type() const;
};

// All rows, parents before their children.
std::span<const ConfigKey> config_keys();

// The row of a dotted path as `config get` and `config set` take it (any segment may fill a
// "*"); null for a path no row describes.
const ConfigKey* find_config_key(std::string_view path);

// The row's choices as a message lists them: "none, deny, prompt".
std::string listed_choices(const ConfigKey& key);

}  // namespace quillbox::core
