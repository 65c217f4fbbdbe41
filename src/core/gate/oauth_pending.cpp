#include "core/gate/oauth_pending.hpp"

#include <array>

#include "base/hex.hpp"
#include "base/secret.hpp"
#include "base/utf8.hpp"
#include "core/gate/approval_key.hpp"
#include "core/gate/gate_mac.hpp"
#include "core/gate/manifest_subjects.hpp"
#include "json/go_number.hpp"
#include "json/reader.hpp"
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

using json::JsonKind;
using json::JsonValue;

// Length-prefixed parts, the way every gate encoding joins fields.
class PartWriter {
 public:
  void part(ByteView bytes) {
    u64(bytes.size());
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  }
  void part(std::string_view text) { part(as_bytes(text)); }
  // A part of 8 bytes holding the number.
  void u64_part(std::uint64_t value) {
    u64(8);
    u64(value);
  }
  void u32_part(std::uint32_t value) {
    u64(4);
    for (int shift = 24; shift >= 0; shift -= 8)
      out_.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  Bytes take() { return std::move(out_); }

 private:
  void u64(std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8)
      out_.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  Bytes out_;
};

crypto::Sha256Digest flow_mac(const OAuthRequest& request, std::string_view flow_id,
                              std::uint64_t created_at, std::uint64_t expires_at, ByteView key) {
  Bytes envelope = encode_oauth_pending_envelope(request, flow_id, created_at, expires_at);
  return hmac_sha256_fields(key, {as_bytes(kFlowMacLabel), envelope});
}

// Decoding of a flow file. Every failure is the same refusal, so the decoder only says no.
using Decoded = std::optional<OAuthPendingRecord>;

bool read_string(const JsonValue& value, std::string& out) {
  if (!value.is_string()) return false;
  out = value.as_string();
  return true;
}

template <class T>
bool read_unsigned(const JsonValue& value, T& out) {
  if (!value.is_number()) return false;
  auto number = json::parse_uint64_text(value.as_number().text());
  if (!number || *number > std::numeric_limits<T>::max()) return false;
  out = static_cast<T>(*number);
  return true;
}

bool read_scopes(const JsonValue& value, std::vector<std::string>& out) {
  if (!value.is_array()) return false;
  for (const JsonValue& item : value.as_array()) {
    if (!item.is_string()) return false;
    out.push_back(item.as_string());
  }
  return true;
}

// The members of a record read from an object (each named key exactly once, no other) or from an
// array of exactly that many values in order.
template <std::size_t N>
std::optional<std::array<const JsonValue*, N>> members(
    const JsonValue& value, const std::array<std::string_view, N>& keys) {
  std::array<const JsonValue*, N> out{};
  if (value.is_array()) {
    if (value.as_array().size() != N) return std::nullopt;
    for (std::size_t i = 0; i < N; ++i) out[i] = &value.as_array()[i];
    return out;
  }
  if (!value.is_object() || value.as_object().size() != N) return std::nullopt;
  for (std::size_t i = 0; i < N; ++i) {
    out[i] = value.as_object().find(keys[i]);
    if (out[i] == nullptr) return std::nullopt;
  }
  return out;
}

bool read_request(const JsonValue& value, OAuthRequest& out) {
  static constexpr std::array<std::string_view, 7> kKeys = {
      "client_id",      "redirect_uri",         "scopes", "agent_name", "state",
      "code_challenge", "code_challenge_method"};
  auto m = members(value, kKeys);
  if (!m) return false;
  std::string method;
  return read_string(*(*m)[0], out.client_id) && read_string(*(*m)[1], out.redirect_uri) &&
         read_scopes(*(*m)[2], out.scopes) && read_string(*(*m)[3], out.agent_name) &&
         read_string(*(*m)[4], out.state) && read_string(*(*m)[5], out.code_challenge) &&
         read_string(*(*m)[6], method) && method == kChallengeMethod;
}

bool read_flow_id(const JsonValue& value, std::string& out) {
  if (!read_string(value, out) || !decode_hex32(out)) return false;
  out = ascii_lowercase(out);
  return true;
}

Decoded decode_record(const JsonValue& value) {
  static constexpr std::array<std::string_view, 6> kKeys = {"schema",     "flow_id", "created_at",
                                                            "expires_at", "request", "request_mac"};
  auto m = members(value, kKeys);
  if (!m) return std::nullopt;
  OAuthPendingRecord record;
  if (!read_unsigned(*(*m)[0], record.schema) || !read_flow_id(*(*m)[1], record.flow_id) ||
      !read_unsigned(*(*m)[2], record.created_at) || !read_unsigned(*(*m)[3], record.expires_at) ||
      !read_request(*(*m)[4], record.request) || !read_string(*(*m)[5], record.request_mac)) {
    return std::nullopt;
  }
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
  auto value = json::parse_json(text, {.duplicates = json::DuplicateKeys::kReject});
  if (!value) return unexpected(GateRefusal::kOauthFlowInvalid);
  Decoded record = decode_record(*value);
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
