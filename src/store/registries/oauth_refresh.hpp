// OAuth refresh tokens. The MCP server's token endpoint hands an agent an access token and a
// refresh token together: the access token is an agent token of the registry, and the refresh
// token lives only as the SHA-256 of its text in the same record, with its own expiry. An
// exchange revokes the record, makes a new access token with the old one's remaining lifetime
// and a new refresh token with the old one's expiry instant, in one write: every refresh token
// works once, and a second use finds its record revoked.
#pragma once

#include <optional>
#include <string_view>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "store/registries/agent_tokens.hpp"
#include "store/registries/token_registry.hpp"
#include "store/store_error.hpp"

namespace quillbox::store {

struct IssuedTokenPair {
  TokenRecord record;
  SecretString access_token;   // shown once, stored nowhere
  SecretString refresh_token;  // likewise; the record holds its hash
};

// An access token with a refresh token, for an approved authorisation code. A positive refresh
// lifetime sets the refresh expiry. Failures: those of generate_agent_token, "create token:
// generate refresh token: {}".
Result<IssuedTokenPair, StoreError> issue_refresh_token(
    std::string_view vault_dir, const TokenRequest& request,
    std::optional<TokenDuration> refresh_lifetime, WallTime now,
    const RegistryServices& services = {});

// The refresh grant: a replacement lifetime that is not positive fails at once with "expired
// access-token replacement TTL must be positive"; otherwise rotate_refresh_token for an approved
// grant.
Result<IssuedTokenPair, StoreError> replace_expired_access_token(
    std::string_view vault_dir, std::string_view refresh_token, TokenDuration replacement_lifetime,
    std::string_view tool_registry_hash, WallTime now, const RegistryServices& services = {});

// Exchanges a refresh token. Refusals, in order: "invalid refresh token" (no active record holds
// its hash), "invalid refresh token: not an approved OAuth grant", "invalid token expiry: {}",
// "invalid refresh expiry: {}", "invalid refresh token: expired", then "rotate token: generate
// refresh token: {}". The access token's lifetime is the old one's remainder, or the replacement
// lifetime once the old one has passed; a token that never expired stays so.
Result<IssuedTokenPair, StoreError> rotate_refresh_token(
    std::string_view vault_dir, std::string_view refresh_token,
    std::optional<TokenDuration> replacement_lifetime, std::string_view tool_registry_hash,
    WallTime now, bool require_approved_grant, const RegistryServices& services = {});

}  // namespace quillbox::store
