// The vault tool runtime of one agent, assembled for the server from the agent's profile and the
// vault: its audit log, the vault's policies, the tools it sees and those switched off, the
// store opened with the unlocked identity, the value gate, the platform hooks and, over HTTP,
// the server's approval queue. Every call builds a fresh runtime from the vault as it is now.
//
//   ServeServices services;
//   services.build_runtime = build_vault_runtime;
#pragma once

#include <memory>
#include <string>

#include "base/result.hpp"
#include "cli/server/mcp_serve.hpp"
#include "mcp/runtime/call.hpp"

namespace quillbox::cli {

// Errors, each ending the assembly: "open audit logger: {}", the policy texts of
// load_agent_policies, "load grant signing key: {}", "create MCP runtime: {}" (an empty tool
// registry, the store's error, "load share store: {}").
Result<std::shared_ptr<mcp::McpRuntime>, std::string> build_vault_runtime(
    const AgentRuntimeRequest& request);

}  // namespace quillbox::cli
