// `agent token list`, `new`, `revoke` and `rotate`: the scoped MCP tokens of one agent in the
// vault's token registry. A mint first obtains the value gate's approval of exactly what will be
// minted, then writes the registry under the vault lock, then records the grant, and only then
// shows the raw token, which exists nowhere else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/value_gate.hpp"
#include "cli/frame/vault_paths.hpp"
#include "store/registries/agent_tokens.hpp"

namespace quillbox::cli {

// "--ttl": empty is 24 hours; "{n}d" whole days; otherwise a Go duration; zero never expires.
// Errors "invalid TTL {quoted}: {}" around "empty duration", "invalid number {}", "negative
// duration" or "time: invalid duration {}".
Result<store::TokenDuration, std::string> parse_token_ttl(std::string_view text);

// An RFC 3339 time rewritten in UTC as YYYY-MM-DDTHH:MM:SSZ; a text that does not read is
// returned unchanged.
std::string format_utc_whole_seconds(std::string_view text);

struct TokenMint {
  std::string vault_dir;
  std::string agent;
  std::vector<std::string> tools;
  std::int64_t ttl_seconds = 0;
  std::string label;
  std::string tool_registry_hash;
  std::string reason;
};

// The gate holding a mint's approval until the registry write is done.
struct MintApproval {
  CommandValueGate gate;
  core::ValueApproval approval;
};

// Asks the value gate for the mint, bound to the registry's current bytes. A refusal is printed
// here and returned as the already-reported error. After the registry write the caller passes
// the grant to check_value_gate.
Result<MintApproval, CommandError> approve_token_mint(const TokenMint& mint);

// The block that shows a freshly minted token once; with_agent_line leaves out the agent line
// for an empty agent name, storage_warning adds the closing warning line.
std::string issued_token_text(std::string_view headline, const store::IssuedToken& token,
                              bool with_agent_line, bool storage_warning);

CommandResult run_agent_token_list(const VaultSelection& vault, bool quiet, std::string_view agent);

struct TokenMintOptions {
  std::string agent;
  std::vector<std::string> tools;  // one unsplit value per --tools
  std::string ttl;
  std::string label;
  bool rotate = false;  // revoke every other token of the agent in the same write
};
CommandResult run_agent_token_mint(const VaultSelection& vault, bool quiet,
                                   const TokenMintOptions& options);

CommandResult run_agent_token_revoke(const VaultSelection& vault, bool quiet,
                                     std::string_view agent, std::string_view token_id);

}  // namespace quillbox::cli
