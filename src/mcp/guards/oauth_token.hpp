// The token endpoint and client registration of the OAuth server.
//
// "/mcp/oauth/token" exchanges a code with its PKCE verifier (and the exact redirect URI) for an
// agent token of the registry plus a refresh token, or a refresh token for a new pair. A code
// leaves the table at its first presentation, successful or not; a refresh token works once, and
// presenting one that was already rotated away revokes every token of its grant, since only a
// stolen copy can arrive after its rotation.
//
// "/oauth/register" registers a public client (no secret) with its redirect URIs: loopback HTTP
// or HTTPS, or the program's own schemes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "mcp/guards/oauth.hpp"
#include "store/registries/oauth_refresh.hpp"
#include "store/store_error.hpp"

namespace quillbox::mcp {

OAuthResponse handle_oauth_token(OAuthServer& server, std::string_view body, WallTime now);

// 200 {"access_token","expires_in","refresh_token","token_type":"Bearer"}; expires_in is the
// whole seconds left of the record's expiry (0 when past, missing or unreadable).
OAuthAnswer write_oauth_token_response(const store::TokenRecord& record,
                                       std::string_view access_token,
                                       std::string_view refresh_token, WallTime now);

OAuthResponse handle_oauth_register(OAuthServer& server, std::string_view content_type,
                                    std::string_view body, WallTime now);

// A redirect URI a client may register: no blanks or control bytes, well-formed escapes and
// scheme, no fragment text, no user information; http and https only to localhost, 127.0.0.1 or
// [::1] (with an optional port); or a scheme beginning "quillbox" or "orvanel".
bool validate_redirect_uri(std::string_view uri);

// The reuse check after a failed refresh: when the token was the refresh token of an OAuth grant
// whose record has since been revoked (rotated away or revoked by the user), every token still
// active for that grant is revoked. The number revoked.
Result<std::size_t, store::StoreError> revoke_replayed_refresh_grant(
    std::string_view vault_dir, std::string_view refresh_token, WallTime now,
    const store::RegistryServices& services = {});

}  // namespace quillbox::mcp
