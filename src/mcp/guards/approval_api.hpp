// The two HTTP APIs that decide the approval queue's requests from outside the server:
//
//   GET  /api/v1/local/approvals                 the list       (loopback, vault-ownership proof)
//   POST /api/v1/local/approvals/{id}/approve    or /deny       decided by "local-cli"
//   GET  /api/v1/approvals                       the list       (a paired device's bearer token)
//   POST /api/v1/approvals/{id}/approve          or /deny       decided by the device's id
//
// The local API trusts only a loopback peer that proves it can read the vault directory: an
// HMAC of the current time under the server's random secret "mcp-server.enroll-secret", valid
// for 30 seconds either way. The handlers keep no state; nothing here is logged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/secret.hpp"
#include "mcp/guards/approval.hpp"
#include "sync/devices/device_sessions.hpp"

namespace quillbox::mcp {

inline constexpr std::string_view kJsonContentType = "application/json";
inline constexpr std::string_view kPlainContentType = "text/plain; charset=utf-8";

// A handler's answer; the body may carry a device token (enrolment).
struct ApprovalApiAnswer {
  std::uint16_t status = 200;
  std::string content_type;
  SecretString body;
};

// None: not this handler's request; the router goes on with its other routes.
using ApprovalApiResponse = std::optional<ApprovalApiAnswer>;

// The route tests; each looks only at the target before its first "?".
bool is_local_approval_path(std::string_view target);
bool is_device_approval_path(std::string_view target);
bool is_device_enroll_path(std::string_view target);

// What a local-API request brings besides the queue. peer_ip is the connection's remote address
// as the socket layer writes it (an IPv4-mapped address stays in its IPv6 form); the two header
// values are empty when absent.
struct LocalApprovalRequest {
  std::string_view peer_ip;
  std::string_view method;
  std::string_view target;
  std::string_view enroll_timestamp;  // "X-Enroll-Timestamp"
  std::string_view enroll_proof;      // "X-Enroll-Proof"
};

ApprovalApiResponse handle_local_approval_api(ApprovalQueue& queue, ByteView ownership_secret,
                                              const LocalApprovalRequest& request,
                                              const SessionClock& clock = system_clock());

// authorization is the "Authorization" value, empty when absent.
ApprovalApiResponse handle_device_approval_api(ApprovalQueue& queue,
                                               sync::DeviceSessionStore& sessions,
                                               std::string_view method, std::string_view target,
                                               std::string_view authorization);

// The vault-ownership proof: the timestamp (any RFC 3339 form Go reads) within 30 seconds of
// now, and the proof exactly the 64 lower-case hexadecimal digits of HMAC-SHA-256 under the
// secret over the timestamp's whole-second UTC text ("2025-01-31T10:00:00Z"), compared in
// constant time. An empty secret proves nothing.
bool verify_vault_ownership_proof(ByteView secret, std::string_view timestamp,
                                  std::string_view proof,
                                  const SessionClock& clock = system_clock());

// An IPv4 address whose first byte is 127, or exactly ::1 (an IPv4-mapped form is not).
bool is_strict_loopback_peer(std::string_view peer_ip);
// The same, or an IPv4-mapped ::ffff:127.x.y.z.
bool is_loopback_or_mapped_peer(std::string_view peer_ip);

// A JSON answer: the body of write_api_error_json with its status.
ApprovalApiAnswer api_error_answer(std::uint16_t status, std::string_view message);

}  // namespace quillbox::mcp
