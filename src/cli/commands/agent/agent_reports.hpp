// `agent list` and `agent whoami`: what the vault's "config.yaml" and token registry say about
// its agents, read without opening or unlocking the vault.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/environment.hpp"
#include "cli/commands/agent/token_view.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/global_options.hpp"
#include "cli/frame/vault_paths.hpp"
#include "core/agent_profile.hpp"

namespace quillbox::cli {

struct AgentListRow {
  std::string name;
  std::string tier;
  std::string token_id;  // the first valid token in id order, or empty
  bool token_valid = false;
  bool skill_installed = false;
  bool skill_managed = false;
  std::string last_seen;  // "YYYY-MM-DD HH:MM" in the stored offset, or empty
};

// One row per profile, in byte order of the names.
std::vector<AgentListRow> build_agent_list_rows(const core::AgentProfiles& agents,
                                                const std::vector<TokenEntry>& tokens,
                                                std::string_view home,
                                                const SessionClock& clock = system_clock());

// The three forms; the table goes to standard error, the others to standard output.
std::string agent_list_table(const std::vector<AgentListRow>& rows);
std::string agent_list_json(const std::vector<AgentListRow>& rows);
std::string agent_list_yaml(const std::vector<AgentListRow>& rows);

CommandResult run_agent_list(const GlobalOptions& globals,
                             const Environment& env = process_environment());

// `output` is the command's own --output when given, else the global one.
CommandResult run_agent_whoami(const GlobalOptions& globals, std::optional<std::string> output,
                               const Environment& env = process_environment());

}  // namespace quillbox::cli
