#include "cli/server/oauth_approve.hpp"

#include <fcntl.h>

#include <charconv>

#include "base/files.hpp"
#include "base/hex.hpp"
#include "base/unicode_space.hpp"
#include "cli/commands/session.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/vault_paths.hpp"
#include "cli/server/mcp_command.hpp"
#include "cli/server/runtime_files.hpp"
#include "core/gate/approval_key.hpp"
#include "core/gate/oauth_pending.hpp"
#include "core/gate/runtime_access_file.hpp"
#include "core/session_cache.hpp"
#include "json/record_reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "mcp/guards/oauth_flows.hpp"
#include "mcp/http/upstream.hpp"

namespace quillbox::cli {
namespace {

// Why the command failed: a gate refusal (kind 0) or one of the command's own kinds.
struct ApproveFailure {
  enum class Kind : std::uint8_t { kRefusal, kClient, kHandoff, kFlow };
  Kind kind = Kind::kRefusal;
  GateRefusal refusal = GateRefusal::kOauthFlowInvalid;
  std::string code;
  std::string message;
};

ApproveFailure refused(GateRefusal refusal) {
  return {ApproveFailure::Kind::kRefusal, refusal, {}, {}};
}
ApproveFailure handoff(std::string message) {
  return {ApproveFailure::Kind::kHandoff, {}, "approval_handoff_failed", std::move(message)};
}
ApproveFailure flow_failure(std::string message) {
  return {ApproveFailure::Kind::kFlow, {}, "oauth_flow_invalid", std::move(message)};
}

std::uint8_t exit_status(const ApproveFailure& f) {
  switch (f.kind) {
    case ApproveFailure::Kind::kRefusal:
      return gate_refusal_exit_status(f.refusal);
    case ApproveFailure::Kind::kHandoff:
      return 1;
    default:
      return 9;
  }
}

// The port of ".runtime-port" as this command reads it: an object's "port", an array's first
// element, or a decimal text.
std::optional<std::uint16_t> handoff_port(std::string_view text) {
  auto valid = [](const json::JsonValue& v) -> std::optional<std::uint16_t> {
    if (!v.is_number() || !v.as_number().is_integer()) return std::nullopt;
    const std::string& digits = v.as_number().text();
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size() || value < 1 || value > 65535) {
      return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
  };
  if (auto parsed = json::parse_json(text); parsed && (parsed->is_object() || parsed->is_array())) {
    if (parsed->is_object()) {
      const json::JsonValue* port = parsed->as_object().find("port");
      return port != nullptr ? valid(*port) : std::nullopt;
    }
    if (parsed->as_array().empty()) return std::nullopt;
    return valid(parsed->as_array().front());
  }
  if (auto port = parse_runtime_port(text)) return port->port;
  return std::nullopt;
}

// Serves the pending flow's envelope as the gate's "oauth-pending" item, read again each time.
class PendingFlowItems final : public core::ApprovalItemSource {
 public:
  PendingFlowItems(std::string vault, std::string flow)
      : vault_(std::move(vault)), flow_(std::move(flow)) {}
  std::optional<Bytes> entry_bytes(std::string_view) override { return std::nullopt; }
  std::vector<std::string> entry_names() override { return {}; }
  std::optional<Bytes> item_bytes(std::string_view name) override {
    if (name != "oauth-pending") return std::nullopt;
    auto text = mcp::read_oauth_pending_file(vault_, flow_);
    if (!text) return std::nullopt;
    auto record = core::read_oauth_pending_record(*text);
    if (!record) return std::nullopt;
    return core::encode_oauth_pending_envelope(record->request, record->flow_id, record->created_at,
                                               record->expires_at);
  }

 private:
  std::string vault_;
  std::string flow_;
};

struct Approved {
  std::string agent;
  std::string client;
  std::string digest;
  std::string method;
};

Result<Approved, ApproveFailure> approve(const std::string& vault, std::string flow,
                                         OAuthApproveServices& s) {
  if (!mcp::is_oauth_flow_id(flow)) return unexpected(refused(GateRefusal::kOauthFlowInvalid));
  for (char& c : flow) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!s.keyring)
    return unexpected(flow_failure("the approval key is unavailable in this process"));
  std::string canonical = vault;
  if (auto resolved = real_file_ops().realpath(vault)) canonical = std::move(*resolved);
  auto key = core::load_or_create_approval_key(
      *s.keyring, core::session_item_name(canonical, core::kGateKeyItem));
  if (!key) {
    if (key.error().kind == core::SessionErrorKind::kMalformed) {
      return unexpected(flow_failure("the vault's approval key is malformed (" +
                                     key.error().message() +
                                     "); delete the gate-key item and retry"));
    }
    return unexpected(flow_failure("the vault's approval key could not be read or stored"));
  }
  CommandValueGate gate =
      s.gate ? s.gate(vault, s.keyring) : open_value_gate_for_directory(vault, s.keyring);

  auto port_text = read_file_bounded(join_vault_path(vault, kRuntimePortFile), kRuntimePortLimit);
  if (!port_text)
    return unexpected(handoff("read the running server port: " + port_text.error().text()));
  std::optional<std::uint16_t> port = *port_text ? handoff_port(**port_text) : std::nullopt;
  if (!port) {
    return unexpected(
        handoff("could not find the running server's port — is `quillbox mcp` running?"));
  }
  std::optional<std::string> certificate;
  if (auto tls_text = read_file_bounded(join_vault_path(vault, kRuntimeTlsFile), kRuntimeTlsLimit);
      tls_text && *tls_text) {
    auto tls = read_runtime_tls(vault);
    if (!tls) return unexpected(handoff("read the running server TLS metadata: invalid record"));
    certificate = tls->certificate;
  }

  // The flow file stays open and locked until the command ends: one approval at a time.
  std::string path = mcp::oauth_pending_path(vault, flow);
  auto fd = real_file_ops().openat(AT_FDCWD, path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (!fd) {
    if (fd.error().code == ENOENT) return unexpected(refused(GateRefusal::kOauthFlowInvalid));
    return unexpected(flow_failure("read the pending flow: " + IoError::from(fd.error()).text()));
  }
  UniqueFd held(*fd, real_file_ops());
  if (!core::flock_with_deadline(held.get()))
    return unexpected(refused(GateRefusal::kApprovalBusy));
  auto remove = [&] { (void)mcp::remove_oauth_pending_file(vault, flow); };

  auto now = static_cast<std::uint64_t>(s.clock->now().seconds);
  auto before = mcp::read_oauth_pending_file(vault, flow);
  auto opened = mcp::open_oauth_pending_flow(vault, flow, ByteView(key->span()), now);
  if (!opened || !before) {
    remove();
    return unexpected(refused(opened ? GateRefusal::kOauthFlowInvalid : opened.error()));
  }
  const core::OAuthRequest& request = opened->record.request;
  if (auto check = mcp::find_oauth_client(vault, request, s.clock->now());
      check != mcp::OAuthClientCheck::kValid) {
    remove();
    std::string code(mcp::oauth_client_check_code(check));
    return unexpected(ApproveFailure{ApproveFailure::Kind::kClient,
                                     {},
                                     code,
                                     "the pending OAuth request is not valid: " + code});
  }

  PendingFlowItems items(vault, flow);
  ApprovalOptions options;
  options.detail = "Client \"" + request.client_id + "\" for agent \"" + request.agent_name +
                   "\" — full tool access — redirect: " + redirect_host(request.redirect_uri);
  auto approval = request_value_approval(gate, opened->flow.manifest, items, options);
  if (!approval) {
    if (approval.error() == GateRefusal::kOauthFlowChanged) remove();
    return unexpected(refused(approval.error()));
  }
  crypto::Sha256Digest digest = core::gate_manifest_digest(opened->flow.manifest);
  if (approval->manifest_digest != digest) {
    remove();
    return unexpected(refused(GateRefusal::kOauthFlowInvalid));
  }
  auto after = mcp::read_oauth_pending_file(vault, flow);
  if (!after || *after != *before) {
    remove();
    return unexpected(refused(GateRefusal::kOauthFlowChanged));
  }
  if (auto verified = core::verify_gate_manifest(opened->flow.manifest, items); !verified) {
    remove();
    return unexpected(refused(verified.error()));
  }
  std::string digest_hex = hex_encode_32(digest);
  bool device_password = approval->method == core::ApprovalMethod::kDevicePassword;
  auto mac =
      core::compute_oauth_approval_mac(ByteView(key->span()), flow, digest_hex, device_password);
  if (!mac) return unexpected(refused(mac.error()));
  std::string method = device_password ? "device_password" : "touch_id";
  if (auto handed = approve_oauth_flow(*port, certificate, flow, method, digest_hex, *mac);
      !handed) {
    return unexpected(handoff(handed.error()));
  }
  return Approved{request.agent_name, request.client_id, digest_hex, method};
}

}  // namespace

std::string redirect_host(std::string_view uri) {
  if (std::size_t scheme = uri.find("://"); scheme != std::string_view::npos) {
    uri.remove_prefix(scheme + 3);
  }
  uri = uri.substr(0, uri.find_first_of("/?#"));
  if (std::size_t at = uri.rfind('@'); at != std::string_view::npos) uri.remove_prefix(at + 1);
  return std::string(uri);
}

Result<void, std::string> approve_oauth_flow(std::uint16_t port,
                                             const std::optional<std::string>& certificate_path,
                                             std::string_view flow_id, std::string_view method,
                                             std::string_view digest_hex, std::string_view mac) {
  json::JsonWriter w(json::JsonEscaping::kStandard);
  w.begin_object();
  w.key("flow_id");
  w.string(flow_id);
  w.key("manifest_sha256");
  w.string(digest_hex);
  w.key("method");
  w.string(method);
  w.key("mac");
  w.string(mac);
  w.end_object();
  std::string body = w.take();

  mcp::UpstreamRequest request;
  request.method = "POST";
  std::string scheme = certificate_path ? "https" : "http";
  request.url = scheme + "://127.0.0.1:" + std::to_string(port) + "/mcp/oauth/approval";
  request.host = "127.0.0.1";
  request.headers.emplace_back("Content-Type", SecretString(std::string_view("application/json")));
  request.body = SecretBytes(as_bytes(body));
  request.addresses = {mcp::SocketAddress{*mcp::IpAddress::parse("127.0.0.1"), port}};
  request.allow_private = true;
  request.timeout = std::chrono::seconds(30);
  if (certificate_path) {
    auto pem = read_file_bounded(*certificate_path, 1048576);
    if (!pem || !*pem) return unexpected(std::string("read the running server's certificate"));
    request.ca_certificates = {mcp::CaCertificate{mcp::CaCertificate::Encoding::kPem, **pem}};
  }
  auto response = mcp::send_upstream_request(request);
  if (!response) return unexpected("hand the approval to the running server: " + response.error());
  if (response->status >= 200 && response->status <= 299) return {};
  std::string detail = "HTTP " + std::to_string(response->status);
  if (auto answer = json::parse_json(as_text(response->body.span()));
      answer && answer->is_object()) {
    const json::JsonValue* description = answer->as_object().find("error_description");
    const json::JsonValue* error = answer->as_object().find("error");
    if (description != nullptr && description->is_string() && !description->as_string().empty()) {
      detail = description->as_string();
    } else if (error != nullptr && error->is_string()) {
      detail = error->as_string();
    }
  }
  return unexpected("the running server refused the approval: " + detail);
}

std::uint8_t run_mcp_oauth_approve(const std::optional<std::string>& vault,
                                   const std::optional<std::string>& profile, std::string_view flow,
                                   bool json, OAuthApproveServices s) {
  if (!s.out) s.out = [](std::string_view text) { (void)write_stdout(text); };
  if (!s.err) s.err = [](std::string_view text) { (void)write_stderr(text); };
  auto dir = resolve_vault_path(VaultSelection{vault, profile});
  if (!dir) {
    s.err("Error: " + dir.error() + "\n");
    return 9;
  }
  if (auto initialized = require_initialized_vault(*dir); !initialized) {
    return report_serve_error(initialized.error());
  }
  if (!s.keyring) s.keyring = open_command_keyring().handle;
  auto approved = approve(*dir, std::string(flow), s);
  if (!approved) {
    const ApproveFailure& f = approved.error();
    std::uint8_t status = exit_status(f);
    std::string code = f.kind == ApproveFailure::Kind::kRefusal
                           ? std::string(gate_refusal_code(f.refusal))
                           : f.code;
    std::string message = f.kind == ApproveFailure::Kind::kRefusal
                              ? format_value_gate_refusal(f.refusal, *dir)
                              : f.message;
    if (json) {
      json::JsonWriter w(json::JsonEscaping::kStandard);
      w.begin_object();
      w.key("error");
      w.string(code);
      w.key("error_description");
      w.string(message);
      w.key("exit_code");
      w.unsigned_integer(status);
      w.end_object();
      s.out(w.take() + "\n");
    } else {
      s.err("Error: " + message + "\n");
    }
    return status;
  }
  if (json) {
    json::JsonWriter w(json::JsonEscaping::kStandard);
    w.begin_object();
    const std::pair<std::string_view, std::string> members[] = {
        {"agent_name", approved->agent}, {"client_id", approved->client},
        {"flow_id", std::string(flow)},  {"manifest_sha256", approved->digest},
        {"method", approved->method},    {"status", "approved"}};
    for (const auto& [key, value] : members) {
      w.key(key);
      w.string(value);
    }
    w.end_object();
    s.out(w.take() + "\n");
  } else {
    s.out("Approved OAuth flow " + std::string(flow) + " for client " + approved->client +
          " (agent " + approved->agent + "); the browser completes the grant.\n");
  }
  return 0;
}

}  // namespace quillbox::cli
