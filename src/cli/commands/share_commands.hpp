// `share list` and `share revoke`: the share grants of "mcp-shares.json" as the user sees and
// withdraws them. Listing reads the store once without a lock; revocation changes it under the
// vault lock. Any grant may be revoked here, whichever agent offered it.
#pragma once

#include <string_view>

#include "cli/frame/error_report.hpp"
#include "cli/frame/vault_paths.hpp"
#include "cli/tree/records.hpp"

namespace quillbox::cli {

// "Share grant {} revoked successfully." unless quiet.
CommandResult run_share_revoke(const VaultSelection& selection, bool quiet,
                               std::string_view grant_id);

// The grants matching the options, as text, JSON or YAML (--json wins over --output).
CommandResult run_share_list(const VaultSelection& selection, bool quiet, bool json,
                             std::string_view output, const tree::Share::List& options);

}  // namespace quillbox::cli
