// What an agent's tool runtime is assembled from, decided from the agent's profile and the vault:
// the vault's policies merged into one rule list, and which tools the agent sees and which it
// sees switched off (with the code and message the server reports).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "core/agent_profile.hpp"
#include "core/policy.hpp"
#include "mcp/runtime/call.hpp"

namespace quillbox::cli {

// The "*.yaml" and "*.yml" files of "policies" in path order, each read, parsed and validated
// (the first failure ends it), their rules merged by priority. Nothing when the directory does
// not exist or no policy was loaded.
Result<std::optional<std::vector<core::Rule>>, std::string> load_agent_policies(
    std::string_view vault_dir, FileOps& ops = real_file_ops());

struct AgentToolPlan {
  std::vector<std::string> tools;
  std::vector<mcp::UnavailableTool> unavailable;
};

// The runtime's own tools, then the tools the tool rows register by profile, in their order: the
// API, payment and search tools (and execute_with_secret when the profile may run commands), the
// secure-input pair when secure input is available, cut to the profile's allowed tools; the
// switched-off tools with their reasons.
AgentToolPlan plan_agent_tools(const std::vector<std::string>& runtime_tools,
                               const core::AgentProfile& profile, bool secure_input);

}  // namespace quillbox::cli
