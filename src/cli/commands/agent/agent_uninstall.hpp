// `agent uninstall <name>`: removes what agent install made (the profile, the agent's tokens, its
// token file, the program's server entry in the tool's own configuration file and a skill file
// the program manages) after a confirmation. In the tool's file only the entry that serves this
// agent goes, after a backup, through an atomic replace; every other setting stays.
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
