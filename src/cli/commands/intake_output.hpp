// What `intake` and `intake watch` share: the vault open with its exit statuses, and the
// records printed as text lines or as the indented JSON document.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/commands/session.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/vault_paths.hpp"
#include "sync/intake/intake_record.hpp"

namespace quillbox::cli {

// The command's one vault open; a vault that cannot be unlocked ends with status 4.
Result<CommandVault, CommandError> open_intake_vault(const VaultSelection& selection);

// Each record's text lines, on standard output.
void print_intake_lines(const std::vector<sync::IntakeRecord>& records);

// {"import_id": ..., "results": [...]} indented, and a line feed; the id only when given.
// "encode intake output: {}" when a record cannot be written.
CommandResult print_intake_json(const std::vector<sync::IntakeRecord>& records,
                                const std::optional<std::string>& import_id);

}  // namespace quillbox::cli
