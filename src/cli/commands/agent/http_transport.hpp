// The "--http" form of agent install: where the running (or configured) server listens and
// whether it speaks TLS, a health check of a running one, the server's shared token file, a
// 30-day bearer token minted for the agent through the value gate, and the HTTP server entry
// written into the tool's configuration. The entry's URL carries the scheme the server serves,
// so a tool can connect to a TLS server; the user is told which certificate the tool must trust.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "base/environment.hpp"
#include "base/result.hpp"
#include "cli/command_error.hpp"
#include "cli/commands/agent/config_value.hpp"

namespace quillbox::cli::agent {

struct HttpServerEntry {
  AgentConfigValue entry;
  std::string token_id;
};

// Errors: "dial MCP health endpoint: {}", "stale runtime port {} from {}: {}; remove {quoted}",
// "load token: {}", "compute tool registry hash: {}", the registry's texts, or the gate's
// already-reported refusal.
Result<HttpServerEntry, CommandError> install_http_transport(
    std::string_view vault_dir, std::string_view tool, std::string_view agent, bool dry_run,
    bool quiet, const Environment& env = process_environment());

// The entry for a tool: url, timeouts and headers; claude-code's with "type" "http", opencode's
// in its own remote form.
AgentConfigValue http_server_entry(std::string_view tool, std::string_view url,
                                   std::string_view bearer, std::string_view agent);

}  // namespace quillbox::cli::agent
