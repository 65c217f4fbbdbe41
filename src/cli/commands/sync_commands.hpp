// `sync`, `git` and `remote`: the bodies that find the vault, open its repository and print what
// the git layer below them decided (sync/git/sync_flow.hpp, sync/git/remote_setup.hpp). Results
// go to standard output and warnings to standard error; none of them has a machine form except
// `remote status`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/frame/error_report.hpp"
#include "cli/frame/vault_paths.hpp"
#include "cli/tree/records.hpp"

namespace quillbox::cli {

// `sync` and its hidden `sync migrate-config`. The frame maps the error (exit_code_from_result).
CommandResult run_sync_command(const VaultSelection& selection, bool quiet,
                               const tree::Sync& record);

// `git push|pull|log [path]`; the exit status.
std::uint8_t run_git_command(const VaultSelection& selection, std::string_view action,
                             const std::optional<std::string>& path, bool quiet);

// `remote init <ssh-target>`; the frame reports the error (finish_standard).
CommandResult run_remote_init(const VaultSelection& selection, bool quiet,
                              const tree::Remote::Init& record);

// `remote status` and a bare `remote`, in the output format named; the exit status.
std::uint8_t run_remote_info(const VaultSelection& selection, std::string_view format, bool quiet);

// HOME as set, UTF-8 and not empty; else "cannot determine home directory".
Result<std::string, std::string> command_home_directory(
    const Environment& env = process_environment());

}  // namespace quillbox::cli
