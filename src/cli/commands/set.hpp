// `quillbox set <path[.field]>`: one field of an entry, or without a field a whole login
// (username, password, URL, TOTP secret). The value comes from --value, one line of standard
// input (--stdin-value) or prompts (no echo on a terminal, sensitive fields confirmed). An empty
// sensitive value is refused unless allowed, a password is held to the strength check unless
// forced, and the write goes through write_vault_entry. Success prints "Entry saved: {entry}".
#pragma once

#include <cstdint>

#include "cli/frame/error_report.hpp"
#include "cli/frame/vault_paths.hpp"
#include "cli/tree/records.hpp"

namespace quillbox::cli {

// Failures it prints itself come back as the reported marker; the others are left to the
// entry mapper (not initialised 3, "vault locked:" 4).
CommandResult set_entry_value(const tree::Set& args, const VaultSelection& selection, bool quiet);

// set_entry_value through exit_code_from_entry_result.
std::uint8_t run_set_command(const tree::Set& args, const VaultSelection& selection, bool quiet);

}  // namespace quillbox::cli
