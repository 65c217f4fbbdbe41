// `backup` and `restore`: the bodies over the archive layer (sync/archive/backup_command.hpp,
// sync/archive/restore.hpp). Warnings go to standard error also under --quiet; the one success
// line goes to standard output unless quiet.
#pragma once

#include <cstdint>

#include "cli/frame/vault_paths.hpp"
#include "cli/tree/records.hpp"

namespace quillbox::cli {

// "Backup created: {}"; the exit status through exit_code_from_result.
std::uint8_t run_backup_command(const VaultSelection& selection, const tree::Backup& record,
                                bool quiet);

// "Vault restored to: {}"; the exit status through exit_code_from_result.
std::uint8_t run_restore_command(const VaultSelection& selection, const tree::Restore& record,
                                 bool quiet);

}  // namespace quillbox::cli
