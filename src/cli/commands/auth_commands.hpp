// The small commands of the unlock method and the session: `auth set` records the unlock method
// in "config.yaml" (only the passphrase can be set in this build), `auth status` reports the
// method, the session cache and the keyring as text or JSON, and `migrate session` re-stores a
// session the earlier tool left in plaintext under the wrap key.
#pragma once

#include <cstdint>
#include <string_view>

#include "cli/frame/vault_paths.hpp"

namespace quillbox::cli {

// Failures end as exit_code_from_passphrase_result ends them.
std::uint8_t run_auth_set_command(const VaultSelection& selection, std::string_view method,
                                  bool quiet);

// JSON with `json` or an output format of exactly "json"; the text form otherwise.
std::uint8_t run_auth_status_command(const VaultSelection& selection, std::string_view output,
                                     bool json, bool quiet);

// The vault need not be initialised.
std::uint8_t run_session_migrate_command(const VaultSelection& selection, bool dry_run, bool quiet);

}  // namespace quillbox::cli
