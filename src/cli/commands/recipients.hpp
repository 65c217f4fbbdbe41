// `recipients list|add|remove`: the extra public keys of "recipients.txt" that every entry is
// sealed to besides the vault's own identity. Keys are compared in their canonical text; a vault
// holds keys of one kind (X25519 or hybrid), its identity's. Adding re-encrypts the entries only
// on request, removing unless told not to; the vault's own recipient always stays first in the
// list sealed to, so no change can leave entries that the vault's identity cannot open.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/kinded_error.hpp"
#include "base/result.hpp"
#include "cli/command_error.hpp"
#include "cli/frame/vault_paths.hpp"
#include "cli/tree/records.hpp"

namespace quillbox::cli {

// `output` is the --output text ("text" when not given); --json wins over it.
std::uint8_t run_recipients_command(const VaultSelection& selection,
                                    const tree::Recipients::Command& command,
                                    std::string_view output, bool json, bool quiet);

// The failures of a recipient change that are printed with their own statuses.
enum class RecipientErrorKind : std::uint8_t {
  kFailed,
  kInvalidRecipient,  // not a valid "age1" key: status 9
  kNotFound,          // "recipient {} not found": status 2 with the list hint
};

using RecipientError = KindedError<RecipientErrorKind>;

// Whether the key may be added to or removed from the vault's file: a valid "age1" key, of the
// vault's kind when added, not yet present (add) or present (remove). Verb "add" or "remove".
Result<void, RecipientError> check_recipient_change(std::string_view vault_dir,
                                                    std::string_view key, std::string_view verb,
                                                    bool vault_is_hybrid);

// The invalid-key error (status 9) and a missing recipient (status 2, "{}: entry not found" with
// the list hint) printed here and returned as already reported; any other error unchanged.
CommandError report_recipient_error(RecipientError error);

}  // namespace quillbox::cli
