#include "mcp/guards/approval_api.hpp"

#include "base/go_time.hpp"
#include "base/hex.hpp"
#include "crypto/mac.hpp"
#include "mcp/http/socket.hpp"

namespace quillbox::mcp {
namespace {

constexpr std::string_view kLocalPrefix = "/api/v1/local/approvals";
constexpr std::string_view kDevicePrefix = "/api/v1/approvals";
constexpr std::string_view kDeviceDecisionPrefix = "/api/v1/approvals/";
constexpr std::string_view kEnrollPath = "/api/v1/devices/enroll";
constexpr std::string_view kEnrollCodePath = "/api/v1/devices/enroll-code";
constexpr std::string_view kApproveSuffix = "/approve";
constexpr std::string_view kDenySuffix = "/deny";
constexpr std::int64_t kProofWindowNanos = 30LL * 1000000000;

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

bool under_prefix(std::string_view path, std::string_view prefix) {
  return path == prefix ||
         (path.size() > prefix.size() && path.starts_with(prefix) && path[prefix.size()] == '/');
}

ApprovalApiAnswer json_answer(std::uint16_t status, std::string body) {
  return ApprovalApiAnswer{status, std::string(kJsonContentType),
                           SecretString(std::string_view(body))};
}

ApprovalApiAnswer list_answer(ApprovalQueue& queue) {
  auto entries = list_approval_requests(queue);
  if (!entries) return api_error_answer(500, "approval queue unavailable");
  return json_answer(200, write_approval_list_json(*entries));
}

ApprovalApiAnswer decide_answer(ApprovalQueue& queue, std::string_view id, std::string_view status,
                                std::string_view decided_by) {
  auto outcome = decide_approval_request(queue, id, status, decided_by);
  if (!outcome) return api_error_answer(outcome.error().status, outcome.error().message);
  return json_answer(200, write_approval_decision_json(*outcome));
}

// The whole-second UTC text a proof is made over.
std::string proof_message(std::int64_t unix_seconds_utc) {
  GoTime t = go_time_from_unix(unix_seconds_utc, 0);
  return format_rfc3339_nano(t);
}

bool is_lower_hex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

bool is_local_approval_path(std::string_view target) {
  return under_prefix(path_of(target), kLocalPrefix);
}

bool is_device_approval_path(std::string_view target) {
  return under_prefix(path_of(target), kDevicePrefix);
}

bool is_device_enroll_path(std::string_view target) {
  std::string_view path = path_of(target);
  return path == kEnrollPath || path == kEnrollCodePath;
}

bool is_strict_loopback_peer(std::string_view peer_ip) {
  std::optional<IpAddress> ip = IpAddress::parse(peer_ip);
  return ip && is_loopback_ip(*ip);
}

bool is_loopback_or_mapped_peer(std::string_view peer_ip) {
  std::optional<IpAddress> ip = IpAddress::parse(peer_ip);
  if (!ip) return false;
  std::optional<IpAddress> mapped = ip->mapped_v4();
  return is_loopback_ip(mapped ? *mapped : *ip);
}

ApprovalApiAnswer api_error_answer(std::uint16_t status, std::string_view message) {
  return json_answer(status, write_api_error_json(message));
}

bool verify_vault_ownership_proof(ByteView secret, std::string_view timestamp,
                                  std::string_view proof, const SessionClock& clock) {
  if (proof.size() != 64 || secret.empty()) return false;
  auto parsed = parse_go_time_rfc3339(timestamp);
  if (!parsed) return false;
  std::int64_t seconds = unix_seconds(*parsed);
  WallTime now = clock.now();
  // Both times lie within a few hundred billion seconds of the epoch: no overflow.
  std::int64_t apart_seconds = seconds - now.seconds;
  if (apart_seconds > 31 || apart_seconds < -31) return false;
  std::int64_t apart = apart_seconds * 1000000000 + (static_cast<std::int64_t>(parsed->nanosecond) -
                                                     static_cast<std::int64_t>(now.nanos));
  if (apart > kProofWindowNanos || apart < -kProofWindowNanos) return false;
  if (!is_lower_hex(proof)) return false;
  std::optional<Bytes> given = hex_decode(proof);
  if (!given) return false;
  std::string message = proof_message(seconds);
  crypto::Sha256Digest expected = crypto::hmac_sha256(secret, as_bytes(message));
  return crypto::constant_time_equal(*given, expected);
}

ApprovalApiResponse handle_local_approval_api(ApprovalQueue& queue, ByteView ownership_secret,
                                              const LocalApprovalRequest& request,
                                              const SessionClock& clock) {
  std::string_view path = path_of(request.target);
  if (!under_prefix(path, kLocalPrefix)) return std::nullopt;
  bool list = request.method == "GET" && path == kLocalPrefix;
  bool decision = request.method == "POST" && path.size() > kLocalPrefix.size();
  if (!list && !decision) {
    return ApprovalApiAnswer{404, std::string(kPlainContentType),
                             SecretString(std::string_view("404 page not found\n"))};
  }
  if (!is_strict_loopback_peer(request.peer_ip)) {
    return api_error_answer(403, "local approval API requires a loopback connection");
  }
  if (!verify_vault_ownership_proof(ownership_secret, request.enroll_timestamp,
                                    request.enroll_proof, clock)) {
    return api_error_answer(401, "missing or invalid proof of vault-directory ownership");
  }
  if (list) return list_answer(queue);

  std::string_view rest = path.substr(kLocalPrefix.size() + 1);
  std::string_view id;
  std::string_view status;
  if (rest.size() >= kApproveSuffix.size() && rest.ends_with(kApproveSuffix)) {
    id = rest.substr(0, rest.size() - kApproveSuffix.size());
    status = "approved";
  } else if (rest.size() >= kDenySuffix.size() && rest.ends_with(kDenySuffix)) {
    id = rest.substr(0, rest.size() - kDenySuffix.size());
    status = "denied";
  } else {
    return api_error_answer(404, "unknown approval action");
  }
  if (id.ends_with('/')) id.remove_suffix(1);
  if (id.empty()) return api_error_answer(404, "approval request not found");
  return decide_answer(queue, id, status, kLocalCliDecider);
}

ApprovalApiResponse handle_device_approval_api(ApprovalQueue& queue,
                                               sync::DeviceSessionStore& sessions,
                                               std::string_view method, std::string_view target,
                                               std::string_view authorization) {
  std::string_view path = path_of(target);
  bool decision = method == "POST" && path.size() > kDevicePrefix.size() &&
                  path.starts_with(kDeviceDecisionPrefix);
  bool list = method == "GET" && path == kDevicePrefix;
  if (!decision && !list) return std::nullopt;

  constexpr std::string_view kBearer = "Bearer ";
  std::optional<std::string> device_id;
  if (authorization.size() > kBearer.size() && authorization.starts_with(kBearer)) {
    auto checked = sync::check_device_session(sessions, authorization.substr(kBearer.size()));
    if (checked && *checked && !(*checked)->empty()) device_id = std::move(**checked);
  }
  if (!device_id) return api_error_answer(401, "unauthorized: valid device token required");
  if (list) return list_answer(queue);

  if (path == kDeviceDecisionPrefix) return api_error_answer(400, "missing approval request id");
  if (path.ends_with('/')) path.remove_suffix(1);
  if (path == kDeviceDecisionPrefix) return api_error_answer(400, "missing approval request id");
  std::string_view rest = path.substr(kDeviceDecisionPrefix.size());
  std::string_view id;
  std::string_view status;
  if (rest.size() >= kApproveSuffix.size() && rest.ends_with(kApproveSuffix)) {
    id = rest.substr(0, rest.size() - kApproveSuffix.size());
    status = "approved";
  } else if (rest.size() >= kDenySuffix.size() && rest.ends_with(kDenySuffix)) {
    id = rest.substr(0, rest.size() - kDenySuffix.size());
    status = "denied";
  } else {
    return api_error_answer(404, "unknown approval action");
  }
  return decide_answer(queue, id, status, *device_id);
}

}  // namespace quillbox::mcp
