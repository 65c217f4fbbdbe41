// `agent doctor <name>`: checks in a fixed order that one agent is set up (profile, skill path,
// skill file, managed marker, body digest). Each passed check prints a line with a check mark;
// the first failed one prints what repairs it and ends the command with an error.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "base/environment.hpp"
#include "base/result.hpp"
#include "cli/frame/vault_paths.hpp"

namespace quillbox::cli::agent {

Result<void, std::string> run_agent_doctor(std::string_view agent, const VaultSelection& vault,
                                           std::FILE* out = stdout,
                                           const Environment& env = process_environment());

}  // namespace quillbox::cli::agent
