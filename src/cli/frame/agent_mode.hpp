// Agent mode: when QUILLBOX_AGENT names an agent, every command except the management commands
// runs only if that agent is registered in the chosen vault's "config.yaml". The check answers
// with a refusal the caller prints as "Error: {}" before ending with its status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/environment.hpp"
#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "cli/frame/vault_paths.hpp"
#include "core/config.hpp"

namespace quillbox::cli {

struct AgentModeRefusal {
  std::string message;
  std::uint8_t status = 5;  // 1 when the vault directory cannot be resolved
};

// Whether a command path ("agent list", "config set", "__complete") is exempt from the check.
bool is_agent_mode_exempt(std::string_view command_path);

// Nothing when the command may run. When the agent is found its audit log is opened once (and
// closed), so that a new agent's log exists from its first command; a failure there is ignored.
std::optional<AgentModeRefusal> enforce_agent_mode(std::string_view command_path,
                                                   const VaultSelection& selection,
                                                   const Environment& env = process_environment(),
                                                   FileOps& ops = real_file_ops());

// Reads and parses a "config.yaml"; a read failure of a kind Go names is worded as Go's path
// error ("open {path}: no such file or directory", "read {path}: is a directory").
Result<core::Config, std::string> load_vault_config(const std::string& path,
                                                    FileOps& ops = real_file_ops());

}  // namespace quillbox::cli
