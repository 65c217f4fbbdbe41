// Pending OAuth flows: an agent's authorisation request (code with PKCE S256) waits in
// ".oauth-pending/<flow id>.json" until the user approves the client. Each record carries an
// HMAC-SHA-256 over a canonical encoding of the flow, made with a key only the server holds, so
// that nothing else can plant or alter a pending flow; an approval names the flow's manifest
// digest and carries its own MAC (approval_key.hpp).
//
// Every refusal here is a GateRefusal kind; callers decide what becomes of the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/gate_refusal.hpp"
#include "base/result.hpp"
#include "core/gate/manifest.hpp"

namespace quillbox::core {

// The authorisation request kept with a flow. The code challenge method is always "S256".
struct OAuthRequest {
  std::string client_id;
  std::string redirect_uri;
  std::vector<std::string> scopes;
  std::string agent_name;
  std::string state;
  std::string code_challenge;

  friend bool operator==(const OAuthRequest&, const OAuthRequest&) = default;
};

inline constexpr std::uint32_t kOAuthPendingSchema = 2;

// The content of a flow file, fields in the file's order.
struct OAuthPendingRecord {
  std::uint32_t schema = kOAuthPendingSchema;
  std::string flow_id;           // 64 hexadecimal digits, lower case
  std::uint64_t created_at = 0;  // Unix seconds
  std::uint64_t expires_at = 0;  // Unix seconds from which on the flow is dead
  OAuthRequest request;
  std::string request_mac;  // 64 lower-case hexadecimal digits

  friend bool operator==(const OAuthPendingRecord&, const OAuthPendingRecord&) = default;
};

struct OpenedOAuthFlow {
  std::string flow_id;
  ManifestStatement manifest;
  std::uint64_t expires_at = 0;
};

struct ApprovedOAuthClient {
  std::string client_id;
  crypto::Sha256Digest manifest_digest{};
  bool device_password = false;  // rather than Touch ID
};

// The canonical encodings (docs/formats/gate-macs.md). Never fail.
Bytes encode_oauth_request(const OAuthRequest& request);
Bytes encode_oauth_pending_envelope(const OAuthRequest& request, std::string_view flow_id,
                                    std::uint64_t created_at, std::uint64_t expires_at);

// A record with the flow's MAC; oauth_flow_invalid unless created_at < expires_at and the flow id
// is not empty.
Result<OAuthPendingRecord, GateRefusal> seal_oauth_pending_record(const OAuthRequest& request,
                                                                  std::string_view flow_id,
                                                                  std::uint64_t created_at,
                                                                  std::uint64_t expires_at,
                                                                  ByteView key);

// Schema 2, created_at < expires_at and request_mac the MAC of the record's own fields (compared
// in full); oauth_flow_invalid otherwise.
Result<void, GateRefusal> verify_oauth_pending_mac(const OAuthPendingRecord& record, ByteView key);

// A live, authentic flow with its manifest (operation oauth_grant). now is Unix seconds; the flow
// is dead from expires_at on. When an expected flow id is given the record must carry it.
Result<OpenedOAuthFlow, GateRefusal> open_oauth_pending_record(
    const OAuthPendingRecord& record, ByteView key, std::uint64_t now,
    std::optional<std::string_view> expected_flow_id);

// The file's text: one compact JSON object, no trailing newline. oauth_flow_invalid for a text
// that is not UTF-8.
Result<std::string, GateRefusal> write_oauth_pending_record(const OAuthPendingRecord& record);
// The object (each key once, none missing, no other) or an array of the six values; the flow id
// comes back in lower case. Anything else is oauth_flow_invalid.
Result<OAuthPendingRecord, GateRefusal> read_oauth_pending_record(std::string_view text);

// Checks a user's approval of a client against its flow: the client ids must match
// (oauth_flow_invalid), the digest text must be the flow manifest's digest in either case
// (oauth_flow_changed), and the approval MAC must be the one the approval key gives for them
// (oauth_flow_invalid).
Result<ApprovedOAuthClient, GateRefusal> verify_oauth_approval(
    std::string_view flow_client_id, const ManifestStatement& flow_manifest, ByteView key,
    std::string_view client_id, std::string_view digest_text, bool device_password,
    std::string_view approval_mac_text);

}  // namespace quillbox::core
