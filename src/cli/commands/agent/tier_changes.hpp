// Tier changes of agent profiles: `agent upgrade` moves one agent to a tier's presets after a
// table of what changes and a confirmation; `migrate v4` gives every profile written before
// tiers existed a tier inferred from its capabilities, after a backup of "config.yaml".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/frame/error_report.hpp"
#include "cli/frame/vault_paths.hpp"
#include "core/agent_profile.hpp"

namespace quillbox::cli {

struct TierDiffRow {
  std::string field;
  std::string current;
  std::string next;
  bool changed = false;
};

// The rows of the change table, in the fixed order; the three quota rows only when they differ.
std::vector<TierDiffRow> tier_diff_rows(const core::AgentProfile& current,
                                        const core::AgentProfile& next);

struct AgentUpgradeOptions {
  std::vector<std::string> args;
  std::string tier;
  std::string reason;
  bool yes = false;
  bool dry_run = false;
  bool rotate_token = false;
  bool no_biometric = false;
};
CommandResult run_agent_upgrade(const VaultSelection& vault, const AgentUpgradeOptions& options);

// "admin" when the profile may run commands, else "standard" when it may write, else "safe".
std::string_view inferred_tier(const core::AgentProfile& profile);

CommandResult run_migrate_v4(const VaultSelection& vault, bool yes, bool dry_run, bool quiet);

}  // namespace quillbox::cli
