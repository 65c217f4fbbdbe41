// `verify`: checks every entry file against the encrypted manifest and reports the entries that
// match, are missing, were changed behind the store's back, or are not listed. "--rebuild"
// rebuilds the manifest from the entry files first (under the vault lock); "--rebuild-only"
// rebuilds and stops. Everything it writes goes to standard error; only changed entries fail
// the command.
#pragma once

#include <cstdint>

#include "cli/frame/vault_paths.hpp"

namespace quillbox::cli {

// Status through exit_code_from_entry_result.
std::uint8_t run_verify_command(const VaultSelection& selection, bool rebuild, bool rebuild_only);

}  // namespace quillbox::cli
