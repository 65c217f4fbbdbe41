// Authorisation requests and pending flows. "/mcp/oauth/authorize" checks the request (a
// registered client, its exact redirect URI, S256, no scope), asks the server's consent hook,
// and turns it into a pending flow: a record sealed with the approval key in
// ".oauth-pending/{flow id}.json", alive 300 seconds. The answer is the consent page, which tells
// the user how to approve from a terminal and polls until the flow is decided.
//
// The file functions here are shared with the approval endpoints and the command-line approver,
// which work on the same directory from another process; every write is an atomic rename and
// every read checks type, size, mode 0600 and owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/file_ops.hpp"
#include "base/gate_refusal.hpp"
#include "base/result.hpp"
#include "core/gate/oauth_pending.hpp"
#include "mcp/guards/oauth.hpp"

namespace quillbox::mcp {

inline constexpr std::string_view kOAuthPendingDir = ".oauth-pending";
inline constexpr std::uint64_t kOAuthFlowLifetimeSeconds = 300;
inline constexpr std::size_t kMaxPendingOAuthFlows = 256;
inline constexpr std::uint64_t kMaxPendingFlowFileBytes = 65536;

// The result of checking a flow's request against the client store.
enum class OAuthClientCheck : std::uint8_t {
  kValid,
  kClientNotFound,         // "invalid_client"
  kRedirectNotRegistered,  // "invalid_redirect_uri"
  kScopesRequested,        // "invalid_scope"
};

// The OAuth error code of a refusal (kValid has none).
std::string_view oauth_client_check_code(OAuthClientCheck check);

OAuthResponse handle_oauth_authorize(OAuthServer& server, std::string_view query, WallTime now,
                                     bool head);

OAuthResponse start_oauth_flow(OAuthServer& server, std::string_view client_id,
                               std::string_view redirect_uri, std::string_view state,
                               std::string_view code_challenge, WallTime now);

// The consent page; every inserted value passes escape_html.
std::string render_consent_page(std::string_view flow_id, const core::OAuthPendingRecord& record);

// What the page shows of a redirect URI: its authority without user information ("127.0.0.1:8765"),
// or for a custom scheme what follows the scheme.
std::string redirect_authority(std::string_view redirect_uri);

// Whether the name is a flow file's: 64 hexadecimal digits (either case) and ".json".
bool is_oauth_flow_file_name(std::string_view name);
// Whether the text is a flow id as endpoints accept it: 64 hexadecimal digits, either case.
bool is_oauth_flow_id(std::string_view text);

// "{vault}/.oauth-pending/{flow id}.json".
std::string oauth_pending_path(std::string_view vault_dir, std::string_view flow_id);

// Creates the directory (mode 0700, not a link) when needed and writes the record atomically with
// mode 0600.
Result<void, std::string> write_oauth_pending_file(std::string_view vault_dir,
                                                   const core::OAuthPendingRecord& record,
                                                   FileOps& ops = real_file_ops());

// The file's bytes: a regular file (no link followed) of at most 64 KiB with mode exactly 0600,
// owned by this process's effective user. A flow id that is not 64 hexadecimal digits is refused
// before any path is formed.
Result<std::string, std::string> read_oauth_pending_file(std::string_view vault_dir,
                                                         std::string_view flow_id,
                                                         FileOps& ops = real_file_ops());

// Removes the flow's file; a missing file is success.
Result<void, std::string> remove_oauth_pending_file(std::string_view vault_dir,
                                                    std::string_view flow_id,
                                                    FileOps& ops = real_file_ops());

// Removes every flow file (but keep's) that cannot be read, does not parse, or is dead at
// now_seconds; the number removed. Other names are never touched.
std::size_t sweep_oauth_pending_flows(std::string_view vault_dir, std::uint64_t now_seconds,
                                      std::optional<std::string_view> keep,
                                      FileOps& ops = real_file_ops());

// Sweeps, then counts the flow files left.
std::size_t count_oauth_pending_flows(std::string_view vault_dir, std::uint64_t now_seconds,
                                      FileOps& ops = real_file_ops());

struct OpenedPendingFlow {
  core::OAuthPendingRecord record;
  core::OpenedOAuthFlow flow;
};

// The flow read, parsed and opened (schema 2, this flow id, alive at now_seconds, seal valid);
// oauth_flow_invalid for any failure. The caller decides whether to remove the file.
Result<OpenedPendingFlow, GateRefusal> open_oauth_pending_flow(std::string_view vault_dir,
                                                               std::string_view flow_id,
                                                               ByteView approval_key,
                                                               std::uint64_t now_seconds,
                                                               FileOps& ops = real_file_ops());

// The request's client: registered, unexpired, with exactly this id, this redirect URI among its
// registered ones, and no scopes asked for.
OAuthClientCheck find_oauth_client(std::string_view vault_dir, const core::OAuthRequest& request,
                                   WallTime now, FileOps& ops = real_file_ops());

// Byte-for-byte equality with one of the registered URIs.
bool redirect_uri_registered(std::string_view redirect_uri,
                             const std::vector<std::string>& registered);

}  // namespace quillbox::mcp
