// `agent install`: connects one agent tool (or every detected one) to the program in one
// command: the agent's profile in the vault's "config.yaml", an install token in
// "mcp-tokens/{agent}.token", the program's server entry in the tool's own client configuration
// (after a ".backup" copy of it), the skill file, and the summary. Steps done stay done when a
// later one fails.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.hpp"
#include "base/result.hpp"
#include "cli/command_error.hpp"
#include "cli/commands/agent/config_value.hpp"
#include "cli/commands/agent/install_summary.hpp"
#include "cli/frame/vault_paths.hpp"
#include "cli/tree/group_records.hpp"

namespace quillbox::cli::agent {

struct AgentInstallOptions {
  std::string tier = "safe";
  bool http = false;
  bool skill_only = false;
  bool config_only = false;
  bool force = false;
  bool dry_run = false;
  bool quiet = false;
};

// The command: options checked in order, then one agent or every detected one.
Result<void, CommandError> run_agent_install(const tree::Agent::Install& args,
                                             const VaultSelection& vault, bool global_json,
                                             bool stdin_is_terminal);

Result<AgentInstallResult, CommandError> install_agent(std::string_view vault_dir,
                                                       std::string_view home,
                                                       std::string_view agent,
                                                       const AgentInstallOptions& options);

Result<void, CommandError> install_detected_agents(std::string_view vault_dir,
                                                   std::string_view home,
                                                   const AgentInstallOptions& options,
                                                   std::string_view format);

// "agent name must not be empty", "invalid agent name {}: must not contain path separators or
// parent references".
Result<void, std::string> validate_agent_name(std::string_view name);

// "mcp-tokens/{agent}.token" in the vault, mode 0600; its path.
Result<std::string, std::string> write_agent_token_file(std::string_view vault_dir,
                                                        std::string_view agent,
                                                        std::string_view token);

// Whether a bare `quillbox` started by a tool (no "--vault", QUILLBOX_VAULT or QUILLBOX_PROFILE)
// opens the vault, so that an entry may leave "--vault" out: only for "~/.quillbox", and only
// while the newer data directory beside it does not take a bare run elsewhere.
bool bare_run_opens_vault(std::string_view vault_dir, std::string_view home);

// The entry that starts the program over standard input and output: "--vault" first unless a
// bare run opens the vault; opencode's in its own local form.
AgentConfigValue stdio_server_entry(std::string_view tool, std::string_view vault_dir,
                                    std::string_view home, std::string_view agent);

}  // namespace quillbox::cli::agent
