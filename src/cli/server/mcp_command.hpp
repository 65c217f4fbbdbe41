// The `mcp` command and its hidden old name `serve`: runs the agent server after opening the
// vault, answers the deprecated token words, and hands the user service and the OAuth approval
// to their bodies. It prints its own errors and returns the exit status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/command_error.hpp"
#include "cli/server/mcp_serve.hpp"
#include "cli/tree/group_records.hpp"

namespace quillbox::cli {

struct McpCommandOptions {
  std::optional<std::string> vault;
  std::optional<std::string> profile;
  bool typed_serve = false;  // the deprecated top-level `serve`
  bool quiet = false;
};

std::uint8_t run_mcp_command(const tree::McpArgs& record, const McpCommandOptions& options);

// The deprecated `token` words: the four lines on standard error, status 2.
std::uint8_t report_deprecated_mcp_token(const std::vector<std::string>& words);

// The serving path's error printer: hardened refusals, invalid configuration (6) and passphrase
// failures (4) as report_classified_error; a locked vault "Error: {}" once and its own hint or
// the unlock hint (4); an uninitialised vault once with the quick-start hint (3); else once, 1.
std::uint8_t report_serve_error(const CommandError& error);
// A text as a general error.
std::uint8_t report_serve_error(std::string_view text);

// The building of each agent's tool runtime the server uses.
AgentRuntimeBuilder default_agent_runtime_builder();

}  // namespace quillbox::cli
