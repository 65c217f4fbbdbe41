// What the bodies of the `access` interface share: the opening of a vault with each step's code
// and status, the version token of a stored entry, the field check of a value release, the
// bounded read of standard input, and the error constructors.
//
// Every function answers a CommandError the frame prints as the envelope; nothing here prints.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "cli/access/access_request.hpp"
#include "cli/command_error.hpp"
#include "cli/frame/value_gate.hpp"
#include "crypto/age/identities.hpp"
#include "store/entries/entry.hpp"
#include "store/store_error.hpp"
#include "store/vault/vault_store.hpp"

namespace quillbox::cli {

// An unlocked vault of one access run.
struct AccessVault {
  std::string dir;
  crypto::IdentityList identity;
  store::VaultStore store;
};

// The directory ("config_invalid" 6), the initialised check ("not_initialized" 3), the unlock
// (access_error_from_unlock) and the store ("open_failed" 1), in this order.
Result<std::string, CommandError> access_vault_dir(const AccessRequest& request);
Result<AccessVault, CommandError> open_access_vault(const std::string& vault_dir);

// A coded hardened refusal keeps its status ("locked" for 4, else "unlock_failed"); "vault
// locked:" is "locked" 4; anything else "unlock_failed" 1.
CommandError access_error_from_unlock(const CommandError& error);
// Not found "entry_not_found" 2, an invalid path "invalid_value" 9, changed "entry_changed" 1,
// every other "read_failed" 1 with the store's text.
CommandError access_error_from_store(const store::StoreError& error, std::string_view path);
CommandError access_write_error_from_store(const store::StoreError& error);
CommandError new_entry_changed_error();
// "write_failed" 1, "write stdout: {}" with the system's text of errno.
CommandError write_access_stdout_error(int os_code);

// The entry's version: the first 8 bytes of the SHA-256 of the stored file (wiped here).
std::uint64_t compute_entry_version(SecretBytes stored);

// The stored file must exist ("entry not found: {}") and still be the expected version.
Result<void, CommandError> read_access_entry(const AccessVault& vault, std::string_view path,
                                             std::uint64_t expected_version);

// The text of a field a release may show: absent field_not_found, an attachment or any value
// but a text field_not_revealable, a TOTP object field_not_scalar.
Result<SecretString, CommandError> check_access_field(const store::Entry& entry,
                                                      std::string_view field);

// Standard input to its end, at most limit + 1 bytes read: "stdin exceeds the {}-byte input
// limit" beyond the limit, "read stdin: {}" on a read error; one trailing "\r\n" or "\n" off.
Result<SecretBytes, CommandError> read_stdin_limited(std::size_t limit, int fd = 0);

// The wall clock in whole seconds since the Unix epoch; 0 before it.
std::int64_t unix_now_seconds();

// Whether an approval could be asked at this computer: not headless, and "/dev/tty" readable.
bool terminal_approval_possible();
// Nothing when the vault needs no approval or one can be asked here; else approval_unavailable
// (5), so that an unattended caller is refused before anything prompts.
Result<void, CommandError> approval_unavailable_error(const std::string& vault_dir);

// An approved read of one entry by the value-releasing subcommands (reveal, copy, totp), in
// their common order: the directory, the approval check before anything prompts, the unlock,
// the entry still the expected version, the gate's approval (with --timeout as its limit), the
// approval's own record of the version, and the entry read against the approved snapshot.
struct ApprovedAccessRead {
  std::unique_ptr<AccessVault> vault;  // the gate borrows its store and identity
  std::optional<CommandValueGate> gate;
  core::ValueApproval approval;
  std::uint64_t version = 0;
  store::Entry entry;
};
Result<ApprovedAccessRead, CommandError> approve_access_read(const AccessRequest& request,
                                                             AccessOperation operation,
                                                             std::string_view field);

// Writes the whole text to standard output, or the write error.
Result<void, CommandError> write_access_stdout(std::string_view text);

}  // namespace quillbox::cli
