// `access status`: what this vault's access interface can do and will demand (value gate,
// approval method, subcommands, features, hardened-keychain state) without unlocking or reading
// anything, so a caller learns before it asks.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "cli/access/access_request.hpp"
#include "cli/command_error.hpp"
#include "json/records.hpp"

namespace quillbox::cli {

// The record of a vault directory: its gate probe, the hardened state (defaults without one),
// and `approval_possible` (not headless and "/dev/tty" readable) deciding the method.
json::AccessCapabilities describe_access_status(const std::string& vault_dir,
                                                bool approval_possible);

// The 19 tab-separated lines, or the one JSON line.
std::string format_access_status(const json::AccessCapabilities& record, bool json);

Result<std::uint8_t, CommandError> run_access_status(const AccessRequest& request);

}  // namespace quillbox::cli
