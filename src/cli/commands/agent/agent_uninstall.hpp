// `agent uninstall <name>`: removes what agent install made inside the vault (the profile, the
// agent's tokens, its token file and a skill file the program manages) after a confirmation.
// The tool's own client configuration is left alone; the user is told to remove the entry.
#pragma once

#include <cstdio>
#include <string>

#include "base/result.hpp"
#include "cli/command_error.hpp"
#include "cli/frame/vault_paths.hpp"
#include "cli/tree/group_records.hpp"

namespace quillbox::cli::agent {

// Messages go to standard error; `answers` is where the confirmation is read from.
Result<void, CommandError> run_agent_uninstall(const tree::Agent::Uninstall& args,
                                               const VaultSelection& vault, std::FILE* answers,
                                               bool answers_from_terminal);

}  // namespace quillbox::cli::agent
