// `delete` (aliases `rm`, `remove`): removes one entry under the vault lock after a "(y/N)"
// confirmation on standard error (skipped with --yes), lets the vault's git auto-commit record
// it, and reports the outcome as text ("Deleted: {}", "Canceled") or as a small JSON or YAML
// object.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.hpp"
#include "cli/frame/vault_paths.hpp"
#include "cli/tree/records.hpp"
#include "json/value.hpp"

namespace quillbox::cli {

// The exit status. A missing entry is "cannot delete entry: entry not found: {}: entry not
// found" with the find hint, status 2.
std::uint8_t run_delete_command(const VaultSelection& vault, const tree::Delete& args,
                                std::string_view output, bool json, bool quiet);

// The value on standard output: a YAML document when the format is exactly "yaml", otherwise
// one line of compact JSON with the standard escapes, objects in key order. The system's text
// of a failed write.
Result<void, std::string> print_structured_output(std::string_view format,
                                                  const json::JsonValue& value);

}  // namespace quillbox::cli
