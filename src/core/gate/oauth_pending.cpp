#include "core/gate/oauth_pending.hpp"

#include <limits>

#include "base/hex.hpp"
#include "base/secret.hpp"
#include "base/utf8.hpp"
#include "core/gate/approval_key.hpp"
#include "core/gate/gate_mac.hpp"
#include "core/gate/manifest_subjects.hpp"
#include "json/reader.hpp"
#include "json/record_reader.hpp"
#include "json/writer.hpp"

namespace quillbox::core {
namespace {

// Stored flow files depend on these texts; they never change.
constexpr std::string_view kRequestLabel = "oauth-request-v1";
constexpr std::string_view kEnvelopeLabel = "oauth-pending-envelope-v1";
constexpr std::string_view kFlowMacLabel = "oauth-flowmac-v1";
static_assert(kRequestLabel.size() == 16);
static_assert(kEnvelopeLabel.size() == 25);
static_assert(kFlowMacLabel.size() == 16);
static_assert(kFlowMacLabel != kRequestLabel);

constexpr std::string_view kChallengeMethod = "S256";

using json::JsonError;
using json::JsonKind;
using json::JsonReader;

// Length-prefixed parts, the way every gate encoding joins fields.
class PartWriter {
 public:
  void part(ByteView bytes) { append_prefixed(out_, bytes); }
  void part(std::string_view text) { part(as_bytes(text)); }
  // A part of 8 (or 4) bytes holding the number.
  void u64_part(std::uint64_t value) {
    append_u64_be(out_, 8);
    append_u64_be(out_, value);
  }
  void u32_part(std::uint32_t value) {
    append_u64_be(out_, 4);
    append_u32_be(out_, value);
  }
  Bytes take() { return std::move(out_); }

 private:
  Bytes out_;
};

crypto::Sha256Digest flow_mac(const OAuthRequest& request, std::string_view flow_id,
                              std::uint64_t created_at, std::uint64_t expires_at, ByteView key) {
  Bytes envelope = encode_oauth_pending_envelope(request, flow_id, created_at, expires_at);
  return hmac_sha256_fields(key, {as_bytes(kFlowMacLabel), envelope});
}

// A flow file names every member exactly once and nothing else; every failure is the same
// refusal, so the messages of the reader are not kept.
constexpr json::RecordFields<7> kRequestFields{{"client_id", "redirect_uri", "scopes", "agent_name",
                                                "state", "code_challenge", "code_challenge_method"},
                                               {},
                                               7,
                                               true};
constexpr json::RecordFields<6> kRecordFields{
    {"schema", "flow_id", "created_at", "expires_at", "request", "request_mac"}, {}, 6, true};

Result<std::vector<std::string>, JsonError> read_scopes(JsonReader& r) {
  if (TRY(r.peek_kind()) != JsonKind::kArray) {
    return unexpected(json::type_error_at_next(r, "a sequence"));
  }
  std::vector<std::string> scopes;
  TRY(r.begin_array());
  for (bool first = true; TRY(r.has_next_element(first));) {
    scopes.push_back(TRY(json::read_typed_string(r)));
  }
  TRY(r.end_array());
  return scopes;
}

Result<void, JsonError> read_request(JsonReader& r, OAuthRequest& out) {
  return json::read_record(
      r, "struct OAuthRequest", kRequestFields,
      [&out](JsonReader& v, std::size_t index) -> Result<void, JsonError> {
        switch (index) {
          case 0:
            out.client_id = TRY(json::read_typed_string(v));
            break;
          case 1:
            out.redirect_uri = TRY(json::read_typed_string(v));
            break;
          case 2:
            out.scopes = TRY(read_scopes(v));
            break;
          case 3:
            out.agent_name = TRY(json::read_typed_string(v));
            break;
          case 4:
            out.state = TRY(json::read_typed_string(v));
            break;
          case 5:
            out.code_challenge = TRY(json::read_typed_string(v));
            break;
          default:
            if (TRY(json::read_typed_string(v)) != kChallengeMethod) {
              return unexpected(v.error_at_position("code_challenge_method must be S256"));
            }
            break;
        }
        return {};
      });
}

Result<OAuthPendingRecord, JsonError> decode_record(std::string_view text) {
  JsonReader r(text);
  OAuthPendingRecord record;
  TRY(json::read_record(
      r, "struct OAuthPendingRecord", kRecordFields,
      [&record](JsonReader& v, std::size_t index) -> Result<void, JsonError> {
        constexpr auto kU64 = std::numeric_limits<std::uint64_t>::max();
        switch (index) {
          case 0:
            record.schema = static_cast<std::uint32_t>(TRY(
                json::read_typed_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32")));
            break;
          case 1:
            record.flow_id = TRY(json::read_typed_string(v));
            if (!decode_hex32(record.flow_id)) {
              return unexpected(v.error_at_position("flow id must be 64 hex characters"));
            }
            record.flow_id = ascii_lowercase(record.flow_id);
            break;
          case 2:
            record.created_at = TRY(json::read_typed_unsigned(v, kU64, "u64"));
            break;
          case 3:
            record.expires_at = TRY(json::read_typed_unsigned(v, kU64, "u64"));
            break;
          case 4:
            TRY(read_request(v, record.request));
            break;
          default:
            record.request_mac = TRY(json::read_typed_string(v));
            break;
        }
        return {};
      }));
  TRY(r.finish());
  return record;
}

bool all_utf8(const OAuthPendingRecord& record) {
  const OAuthRequest& r = record.request;
  for (std::string_view text : {std::string_view(record.flow_id),
                                std::string_view(record.request_mac), std::string_view(r.client_id),
                                std::string_view(r.redirect_uri), std::string_view(r.agent_name),
                                std::string_view(r.state), std::string_view(r.code_challenge)}) {
    if (!is_valid_utf8(text)) return false;
  }
  for (const std::string& scope : r.scopes) {
    if (!is_valid_utf8(scope)) return false;
  }
  return true;
}

}  // namespace

Bytes encode_oauth_request(const OAuthRequest& request) {
  PartWriter w;
  w.part(kRequestLabel);
  w.part(request.client_id);
  w.part(request.redirect_uri);
  w.u64_part(request.scopes.size());
  for (const std::string& scope : request.scopes) w.part(scope);
  w.part(request.agent_name);
  w.part(request.state);
  w.part(request.code_challenge);
  w.part(kChallengeMethod);
  return w.take();
}

Bytes encode_oauth_pending_envelope(const OAuthRequest& request, std::string_view flow_id,
                                    std::uint64_t created_at, std::uint64_t expires_at) {
  PartWriter w;
  w.part(kEnvelopeLabel);
  // Always 2, whatever a record claims: a record of another schema never verifies.
  w.u32_part(kOAuthPendingSchema);
  w.part(flow_id);
  w.u64_part(created_at);
  w.u64_part(expires_at);
  w.part(encode_oauth_request(request));
  return w.take();
}

Result<OAuthPendingRecord, GateRefusal> seal_oauth_pending_record(const OAuthRequest& request,
                                                                  std::string_view flow_id,
                                                                  std::uint64_t created_at,
                                                                  std::uint64_t expires_at,
                                                                  ByteView key) {
  if (created_at >= expires_at || flow_id.empty()) {
    return unexpected(GateRefusal::kOauthFlowInvalid);
  }
  OAuthPendingRecord record;
  record.flow_id = std::string(flow_id);
  record.created_at = created_at;
  record.expires_at = expires_at;
  record.request = request;
  record.request_mac = hex_encode(flow_mac(request, flow_id, created_at, expires_at, key));
  return record;
}

Result<void, GateRefusal> verify_oauth_pending_mac(const OAuthPendingRecord& record, ByteView key) {
  if (record.schema != kOAuthPendingSchema || record.created_at >= record.expires_at) {
    return unexpected(GateRefusal::kOauthFlowInvalid);
  }
  std::optional<crypto::Sha256Digest> stored = decode_hex32(record.request_mac);
  if (!stored) return unexpected(GateRefusal::kOauthFlowInvalid);
  crypto::Sha256Digest expected =
      flow_mac(record.request, record.flow_id, record.created_at, record.expires_at, key);
  if (!mac_equals(*stored, expected)) return unexpected(GateRefusal::kOauthFlowInvalid);
  return {};
}

Result<OpenedOAuthFlow, GateRefusal> open_oauth_pending_record(
    const OAuthPendingRecord& record, ByteView key, std::uint64_t now,
    std::optional<std::string_view> expected_flow_id) {
  if (record.schema != kOAuthPendingSchema) return unexpected(GateRefusal::kOauthFlowInvalid);
  if (expected_flow_id && *expected_flow_id != record.flow_id) {
    return unexpected(GateRefusal::kOauthFlowInvalid);
  }
  if (now >= record.expires_at) return unexpected(GateRefusal::kOauthFlowInvalid);
  TRY(verify_oauth_pending_mac(record, key));
  ManifestStatement manifest = TRY(oauth_pending_manifest_subject(
      record.flow_id, record.request, record.created_at, record.expires_at));
  return OpenedOAuthFlow{record.flow_id, std::move(manifest), record.expires_at};
}

Result<std::string, GateRefusal> write_oauth_pending_record(const OAuthPendingRecord& record) {
  if (!all_utf8(record)) return unexpected(GateRefusal::kOauthFlowInvalid);
  json::JsonWriter w(json::JsonEscaping::kStandard);
  w.begin_object();
  w.key("schema");
  w.unsigned_integer(record.schema);
  w.key("flow_id");
  w.string(record.flow_id);
  w.key("created_at");
  w.unsigned_integer(record.created_at);
  w.key("expires_at");
  w.unsigned_integer(record.expires_at);
  w.key("request");
  w.begin_object();
  w.key("client_id");
  w.string(record.request.client_id);
  w.key("redirect_uri");
  w.string(record.request.redirect_uri);
  w.key("scopes");
  w.begin_array();
  for (const std::string& scope : record.request.scopes) w.string(scope);
  w.end_array();
  w.key("agent_name");
  w.string(record.request.agent_name);
  w.key("state");
  w.string(record.request.state);
  w.key("code_challenge");
  w.string(record.request.code_challenge);
  w.key("code_challenge_method");
  w.string(kChallengeMethod);
  w.end_object();
  w.key("request_mac");
  w.string(record.request_mac);
  w.end_object();
  return w.take();
}

Result<OAuthPendingRecord, GateRefusal> read_oauth_pending_record(std::string_view text) {
  auto record = decode_record(text);
  if (!record || record->schema != kOAuthPendingSchema || !decode_hex32(record->request_mac) ||
      record->created_at >= record->expires_at) {
    return unexpected(GateRefusal::kOauthFlowInvalid);
  }
  return std::move(*record);
}

Result<ApprovedOAuthClient, GateRefusal> verify_oauth_approval(
    std::string_view flow_client_id, const ManifestStatement& flow_manifest, ByteView key,
    std::string_view client_id, std::string_view digest_text, bool device_password,
    std::string_view approval_mac_text) {
  if (client_id != flow_client_id) return unexpected(GateRefusal::kOauthFlowInvalid);
  crypto::Sha256Digest digest = gate_manifest_digest(flow_manifest);
  std::string digest_hex = hex_encode(digest);
  if (ascii_lowercase(digest_text) != digest_hex) return unexpected(GateRefusal::kOauthFlowChanged);
  std::string expected =
      TRY(compute_oauth_approval_mac(key, client_id, digest_hex, device_password));
  std::optional<crypto::Sha256Digest> given = decode_hex32(approval_mac_text);
  std::optional<crypto::Sha256Digest> wanted = decode_hex32(expected);
  if (!given || !wanted || !mac_equals(*given, *wanted)) {
    return unexpected(GateRefusal::kOauthFlowInvalid);
  }
  return ApprovedOAuthClient{std::string(client_id), digest, device_password};
}

}  // namespace quillbox::core
