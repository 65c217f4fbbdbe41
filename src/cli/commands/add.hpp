// `quillbox add <name>`: creates one entry and never touches an existing one. The secret comes
// from --value, a line of standard input (--stdin-value) or the password generator
// (--generate); the command works out the secret type, the field the secret is stored under and
// the usage hint for agents, adds the optional username, URL, notes, TOTP data, expiry and
// rotation flag, and writes the whole entry itself (no write-history item, no weak-password
// tag). Success commits and prints "Entry created: {name}".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/vault_paths.hpp"
#include "cli/tree/records.hpp"
#include "store/entries/secret_type.hpp"

namespace quillbox::cli {

// The data field that holds a type's secret ("token" for bearer_token, "password" for custom).
std::string_view secret_field_of(store::SecretType type);

// One line of standard input for an option that takes its value from there, through the shared
// reader (so --stdin-value and --stdin-totp-secret read the first and the second line): trailing
// carriage returns and line feeds removed, invalid UTF-8 replaced. "read {option}: EOF" when no
// byte came, "read {option}: {error}" on a read error.
Result<SecretString, std::string> read_stdin_field_value(std::string_view option);

// The command; failures it prints itself come back as the reported marker (status 9 for an
// empty sensitive value, 1 otherwise), the vault's own failures unprinted.
CommandResult add_entry(const tree::Add& args, const VaultSelection& selection, bool quiet);

// add_entry through exit_code_from_entry_result.
std::uint8_t run_add_command(const tree::Add& args, const VaultSelection& selection, bool quiet);

}  // namespace quillbox::cli
