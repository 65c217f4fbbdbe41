// The OAuth 2 authorisation server of the MCP HTTP transport: metadata (RFC 8414), dynamic
// client registration (RFC 7591), the authorisation code grant with PKCE (S256 only) and refresh
// tokens, for the one agent the server runs for.
//
// A grant is never approved in the browser. The browser's consent page can only deny and polls;
// the user approves the pending flow from a terminal (`quillbox mcp oauth approve`), which proves
// with a MAC under the vault's approval key that it passed the approval prompt. The poll that
// finds the approval redirects the browser to the client with a one-time code, which the token
// endpoint exchanges, with the PKCE verifier, for an access token and a refresh token.
//
//   GET  /.well-known/oauth-authorization-server    metadata              (oauth.cpp)
//   GET  /mcp/oauth/authorize                       consent page          (oauth_flows.hpp)
//   GET  /mcp/oauth/authorize/poll                  202 or the redirect   (oauth_approval.hpp)
//   POST /mcp/oauth/authorize/confirm               the page's deny       (oauth_approval.hpp)
//   POST /mcp/oauth/approval                        the terminal's MAC    (oauth_approval.hpp)
//   POST /mcp/oauth/token                           codes and refreshes   (oauth_token.hpp)
//   POST /oauth/register                            client registration   (oauth_token.hpp)
//
// Codes and approvals live only in memory; pending flows in files (".oauth-pending/") sealed
// with the approval key, so they survive a restart and nothing else can plant one. No token,
// code or verifier is ever logged.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "core/config_duration.hpp"
#include "crypto/hash.hpp"
#include "crypto/random.hpp"
#include "json/value.hpp"
#include "platform/poisoning_mutex.hpp"
#include "store/registries/token_registry.hpp"

namespace quillbox::mcp {

inline constexpr std::uint64_t kDefaultAccessTokenTtlSeconds = 86400;
inline constexpr std::uint64_t kDefaultRefreshTokenTtlSeconds = 2592000;

// An approval posted from the terminal, waiting at most 60 seconds for the browser's poll.
struct FlowApproval {
  std::string flow_id;  // lower case
  crypto::Sha256Digest manifest_digest{};
  std::string method;  // "touch_id" or "device_password"
  WallTime expires_at;
};

// What a code stands for, until the token endpoint takes it (300 seconds at most).
struct AuthorizationCodeGrant {
  std::string client_id;
  std::string redirect_uri;
  std::string code_challenge;
  std::string approved_manifest_hash;  // 64 lower-case hexadecimal digits
  WallTime expires_at;
};

// The consent hook of the serve process: whether an authorisation request of this client with
// this redirect URI may go on to a pending flow.
using OAuthConsentHook =
    std::function<bool(std::string_view client_id, std::string_view redirect_uri)>;

struct OAuthServices {
  const SessionClock* clock = &system_clock();
  crypto::RandomSource* random = &crypto::system_random();  // flow ids and codes
  FileOps* ops = &real_file_ops();                          // the pending-flow files
  store::RegistryServices registry{};                       // tokens and clients
};

// What the serve process fills before the lifetimes are checked.
struct OAuthSettings {
  std::string vault_dir;
  std::string agent_name;  // the agent whose tokens are issued; no flow starts while empty
  OAuthConsentHook consent;
  std::shared_ptr<const SecretBytes> approval_key;  // none: no flow starts or is decided
  OAuthServices services;
};

// The OAuth state of a running HTTP server, shared by its connection threads. Only the two
// tables change; each has its own lock, and no handler holds both.
struct OAuthServer {
  explicit OAuthServer(OAuthSettings settings) : settings(std::move(settings)) {}
  OAuthServer(const OAuthServer&) = delete;
  OAuthServer& operator=(const OAuthServer&) = delete;

  const std::string& vault_dir() const { return settings.vault_dir; }
  const std::string& agent_name() const { return settings.agent_name; }
  const SecretBytes* approval_key() const { return settings.approval_key.get(); }
  const OAuthServices& services() const { return settings.services; }

  OAuthSettings settings;
  core::ConfigDuration access_ttl =
      core::ConfigDuration::from_seconds(kDefaultAccessTokenTtlSeconds);
  core::ConfigDuration refresh_ttl =
      core::ConfigDuration::from_seconds(kDefaultRefreshTokenTtlSeconds);

  // Held by the token endpoint from taking a code until its answer is built. Keyed by
  // authorization_code_key.
  platform::PoisoningMutex codes_mutex;
  std::unordered_map<std::string, AuthorizationCodeGrant> codes;
  platform::PoisoningMutex approvals_mutex;
  std::unordered_map<std::string, FlowApproval> approvals;
};

// The server with both lifetimes checked (the access lifetime first); the first failure's text.
Result<std::unique_ptr<OAuthServer>, std::string> new_oauth_settings(
    OAuthSettings settings, core::ConfigDuration access_ttl, core::ConfigDuration refresh_ttl);

// "OAuth token TTL must be positive" for zero; "OAuth token TTL exceeds supported duration" when
// the seconds do not fit a signed 64-bit number or now plus the lifetime lies past the year 9999
// (the last expiry the token registry can store).
Result<void, std::string> check_oauth_token_ttl(core::ConfigDuration ttl, WallTime now);

using OAuthHeaders = std::vector<std::pair<std::string, std::string>>;

struct OAuthAnswer {
  std::uint16_t status = 200;
  OAuthHeaders headers;  // in order
  SecretString body;     // may carry tokens
};

struct OAuthRedirect {
  std::string location;  // may carry a code: never logged
};

// Not handled (the router goes on), a redirect (302 Found) or an answer (the body is left out
// for HEAD by the writer).
using OAuthResponse = std::variant<std::monostate, OAuthRedirect, OAuthAnswer>;

// What the router hands over of one request; header values are empty when absent.
struct OAuthRequestView {
  std::string_view method;
  std::string_view target;
  std::string_view content_type;
  std::string_view host;
  std::string_view origin;
  std::string_view body;
  std::string_view local_address;  // "127.0.0.1:8080" or "[::1]:9443": the server's end
  bool tls = false;
};

// Whether the path (before "?") is one of the seven OAuth paths.
bool is_oauth_path(std::string_view target);

// The route table with its method rules (405 with "Allow") and the Origin check (403 JSON-RPC
// error line, not for the metadata), then the endpoint handler.
OAuthResponse route_oauth_request(OAuthServer& server, const OAuthRequestView& request);

// The metadata document naming the address the server is bound to.
OAuthAnswer write_oauth_metadata(std::string_view local_address, bool tls);

// Compact JSON with sorted member names and standard escapes, a line feed after it, and the one
// header "Content-Type: application/json".
OAuthAnswer write_oauth_json(std::uint16_t status, const json::JsonValue& value);
OAuthAnswer write_oauth_error_code(std::uint16_t status, std::string_view code);
OAuthAnswer write_oauth_error(std::uint16_t status, std::string_view code,
                              std::string_view description);
OAuthAnswer write_oauth_html(std::string body);
// 202 {"status":"pending"}.
OAuthAnswer write_oauth_pending();

// "&", "<", ">", quotation mark and apostrophe as entities.
std::string escape_html(std::string_view text);

// Values may be codes, verifiers or refresh tokens: they are wiped when released.
using FormParams = std::map<std::string, SecretString, std::less<>>;

// An application/x-www-form-urlencoded text: "&"-separated pieces (empty ones skipped), "+" as a
// space, "%XX" escapes, the first value of a repeated name kept. Nothing when an escape is broken
// or a name or value is not UTF-8.
std::optional<FormParams> parse_form_query(std::string_view text);

// The key of a code in the code table: its SHA-256 in hexadecimal, so that looking a code up
// compares no secret.
std::string authorization_code_key(std::string_view code);

// Seconds since the Unix epoch, 0 before it.
std::uint64_t oauth_unix_seconds(WallTime now);

}  // namespace quillbox::mcp
