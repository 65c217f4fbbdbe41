// Putting rendered skill files on disk and handing them out: install at the path an agent's
// profile names without clobbering a file the program did not write, refresh in place, and the
// `agent skill refresh` / `agent skill export` command (a gzip-compressed ustar archive of the
// skill and an installation note).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.hpp"
#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "cli/frame/vault_paths.hpp"
#include "cli/tree/group_records.hpp"

namespace quillbox::cli::agent {

// A "--" piece (split at "/" and "\") anywhere.
bool path_has_traversal(std::string_view path);
// "~/" joined to HOME when HOME is set (invalid UTF-8 replaced); every other text unchanged.
std::string expand_skill_home_path(std::string_view path,
                                   const Environment& env = process_environment());

// The current UTC time as YYYY-MM-DDTHH:MM:SSZ.
std::string skill_installed_at_now();

// Renders the agent's skill with the tier and writes it: a missing file is created; a managed
// file is replaced (after a ".bak" copy) only when its body differs; an unmanaged one only with
// force. "target path contains traversal: {}", "render skill: {}", "read existing skill: {}",
// "backup skill: {}", "skill file exists without managed sentinel: {}", "create skill directory:
// {}", "write skill file: {}".
Result<void, std::string> install_skill_file(std::string_view vault_dir, std::string_view agent,
                                             std::string_view target, bool force,
                                             std::string_view tier, FileOps& ops = real_file_ops());

// Re-renders an installed managed file in place; the cleaned path.
Result<std::string, std::string> refresh_skill_file(std::string_view vault_dir,
                                                    std::string_view agent,
                                                    std::string_view skill_path,
                                                    std::string_view tier,
                                                    FileOps& ops = real_file_ops());

// The agent profile's skillPath in the vault's "config.yaml"; empty when anything is missing.
std::string lookup_agent_skill_path(std::string_view vault_dir, std::string_view agent);

// `agent skill` with its subcommand, if any.
Result<void, std::string> run_agent_skill_command(const tree::Agent::Skill& args,
                                                  const VaultSelection& vault);

// Writes the gzip-compressed ustar archive of the skill file and "INSTALL.md", members in name
// order, to the descriptor.
Result<void, std::string> write_skill_archive(int fd, std::string_view agent,
                                              std::string_view vault_dir,
                                              FileOps& ops = real_file_ops());

}  // namespace quillbox::cli::agent
