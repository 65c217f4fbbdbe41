// Agent tokens: the bearer secrets with which AI agents call the MCP server over HTTP. A token's
// secret text is 64 lower-case hexadecimal characters from 32 random bytes; only its SHA-256
// (of the text) and its first 4 characters reach the registry, and the text is handed to the
// caller once. Callers pass the current time as now, so tests fix it.
//
// Every change runs as one transaction: the vault directory opened without following links, the
// vault lock with the data-safety gate, load, change, one save. Expired records are pruned only
// by rotate and the two revokes; revoked records stay.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "store/registries/token_registry.hpp"
#include "store/store_error.hpp"

namespace quillbox::store {

// A signed lifetime; only a positive one (seconds above 0, or 0 and nanoseconds above 0) counts.
struct TokenDuration {
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;

  bool is_positive() const { return seconds > 0 || (seconds == 0 && nanoseconds > 0); }
};

struct TokenRequest {
  std::vector<std::string> allowed_tools;
  std::optional<TokenDuration> ttl;  // absent, zero or negative: no expiry
  std::string label;
  std::string agent_name;
  std::string tool_registry_hash;
  std::optional<std::string> approved_manifest_hash;  // only for an approved OAuth grant
};

struct IssuedToken {
  TokenRecord record;
  SecretString secret;  // shown once, stored nowhere
};

// The legacy token's record.
inline constexpr std::string_view kLegacyTokenLabel = "legacy (auto-migrated, unscoped)";
inline constexpr std::string_view kLegacyTokenAgent = "legacy";

// A new token and its record; nothing is stored. Failures: "create token: generate token: {}",
// "create token: expiry outside supported range".
Result<IssuedToken, StoreError> generate_agent_token(const TokenRequest& request, WallTime now,
                                                     crypto::RandomSource& random);

// now plus the duration as stored text; outside the years -9999 to 9999 "create token: expiry
// outside supported range".
Result<std::string, StoreError> compute_token_expiry(WallTime now, TokenDuration duration);

// Issues a token into the registry. A missing vault directory fails with
// make_missing_registry_error and creates nothing.
Result<IssuedToken, StoreError> issue_agent_token(std::string_view vault_dir,
                                                  const TokenRequest& request, WallTime now,
                                                  const RegistryServices& services = {});

// Revokes every active token of the request's agent and issues one new token, in one write.
Result<IssuedToken, StoreError> rotate_agent_token(std::string_view vault_dir,
                                                   const TokenRequest& request, WallTime now,
                                                   const RegistryServices& services = {});

// Revokes the token with this ID when it belongs to the agent and is not revoked yet: true. A
// missing vault directory answers false.
Result<bool, StoreError> revoke_agent_token_by_id(std::string_view vault_dir,
                                                  std::string_view agent_name,
                                                  std::string_view token_id, WallTime now,
                                                  const RegistryServices& services = {});

// Revokes every active token of the agent; the number revoked. Nothing is written for none.
Result<std::size_t, StoreError> revoke_agent_tokens(std::string_view vault_dir,
                                                    std::string_view agent_name, WallTime now,
                                                    const RegistryServices& services = {});

// The map without the records whose readable expiry lies strictly before now.
void prune_expired_tokens(TokenMap& tokens, WallTime now);

// Not revoked and not past its expiry (at the instant of expiry still active). An unreadable
// expiry is the error kUnreadableTimeText.
Result<bool, std::string> token_is_active(const TokenRecord& record, WallTime now);

// The active record whose hash is the presented secret's, compared in constant time; none when
// no record or more than one record carries that hash. The agent is the caller's to compare.
Result<std::optional<TokenRecord>, std::string> find_active_token(const TokenMap& tokens,
                                                                  std::string_view secret,
                                                                  WallTime now);

// Moves the single token of earlier versions into an empty registry (records without a hash do
// not count and are dropped): the new ID, or none when the registry already holds a token.
// Failures: "legacy MCP token is shorter than 4 bytes", "migrate legacy token: {}".
Result<std::optional<std::string>, StoreError> migrate_legacy_token(
    std::string_view vault_dir, std::string_view legacy_token, WallTime now,
    const RegistryServices& services = {});

// The vault directory opened without following links; a missing one is
// make_missing_registry_error.
Result<UniqueFd, StoreError> open_token_registry_dir(std::string_view vault_dir,
                                                     const RegistryServices& services = {});

// The earlier tool's error for a missing vault directory: "create token: write token registry:
// open {dir}/mcp-tokens.json.tmp-{n}: no such file or directory" with a random number n.
StoreError make_missing_registry_error(std::string_view vault_dir, crypto::RandomSource& random);

}  // namespace quillbox::store
