// The store's view of a vault's "config.yaml": the "vault" section and the earlier tool's
// top-level "vaultDir". Other keys of the file are not the store's business and are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "store/store_error.hpp"

namespace quillbox::store {

struct VaultConfig {
  std::string path{};
  std::optional<bool> legacy_mode{};  // null, "~" and an empty value leave it unset
  bool pseudonymize_paths = false;
  std::uint32_t format_version = 0;
  std::uint64_t manifest_generation = 0;

  friend bool operator==(const VaultConfig&, const VaultConfig&) = default;
};

// Reads the effective vault configuration of a "config.yaml" text: the "vault" mapping's fields
// (defaults for those left out), with "path" taken from "vaultDir" when "vault" is absent or its
// path is empty. A text that does not decode is InvalidConfig with the reader's message.
Result<VaultConfig, StoreError> parse_vault_config(std::string_view text);

}  // namespace quillbox::store
