// How a pending flow is decided. The command-line approver posts the user's approval to
// "/mcp/oauth/approval" with a MAC under the approval key over the flow id, the flow's manifest
// digest and the approval method; the consent page can only deny through
// "/mcp/oauth/authorize/confirm". The page's poll ("/mcp/oauth/authorize/poll") that finds an
// approval redeems the flow: the file goes, a one-time code is issued, and the browser is sent to
// the client's redirect URI with the code and the client's state.
//
// An approval waits at most 60 seconds for its poll; a code lives 300 seconds. A flow whose
// record no longer matches the approved digest, or whose client was unregistered, ends at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/gate_refusal.hpp"
#include "base/result.hpp"
#include "core/gate/oauth_pending.hpp"
#include "mcp/guards/oauth.hpp"

namespace quillbox::mcp {

inline constexpr std::int64_t kFlowApprovalLifetimeSeconds = 60;
inline constexpr std::int64_t kAuthorizationCodeLifetimeSeconds = 300;

// The body of "/mcp/oauth/approval"; all four members are required strings.
struct ApprovalPost {
  std::string flow_id;
  std::string manifest_sha256;
  std::string mac;
  std::string method;  // "touch_id" or "device_password"
};

// The object's four members (each at most once; other members skipped), or nothing.
std::optional<ApprovalPost> read_approval_post(std::string_view body);

// What an approved flow grants.
struct OAuthGrant {
  std::string flow_id;
  std::string client_id;
  std::string redirect_uri;
  std::vector<std::string> scopes;
  std::string agent_name;
  std::string state;
  std::string code_challenge;
  std::string method;
  std::string approved_manifest_hash;  // 64 lower-case hexadecimal digits
};

OAuthResponse handle_oauth_approval(OAuthServer& server, std::string_view content_type,
                                    std::string_view body, WallTime now);
OAuthResponse handle_oauth_poll(OAuthServer& server, std::string_view query, WallTime now);
OAuthResponse handle_oauth_confirm(OAuthServer& server, std::string_view content_type,
                                   std::string_view body, WallTime now);

// Drops the approvals whose expiry lies before now; a poisoned table is left alone.
void sweep_flow_approvals(OAuthServer& server, WallTime now);

// The grant of a record approved with this approval: oauth_flow_invalid for another flow,
// oauth_flow_changed when the record's manifest digest is not the approved one.
Result<OAuthGrant, GateRefusal> check_flow_approval(const core::OAuthPendingRecord& record,
                                                    const FlowApproval& approval);

// A fresh code (16 random bytes in hexadecimal) stored with the grant, and the redirect that
// carries it.
OAuthResponse issue_authorization_code(OAuthServer& server, const OAuthGrant& grant, WallTime now);

// The URI with the parameters added to its query (before any fragment), values
// form-encoded ("a b&c" as "a+b%26c").
std::string append_query_params(
    std::string_view redirect_uri,
    const std::vector<std::pair<std::string_view, std::string_view>>& params);

// error=access_denied, and the state when there is one.
std::string redirect_access_denied(std::string_view redirect_uri, std::string_view state);

}  // namespace quillbox::mcp
