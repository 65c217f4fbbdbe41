#include "cli/server/approval_client.hpp"

#include "base/files.hpp"
#include "base/gcc_false_positives.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "cli/server/server_secrets.hpp"
#include "cli/server/server_tls.hpp"
#include "mcp/http/socket.hpp"
#include "mcp/http/upstream.hpp"

namespace quillbox::cli {
namespace {

constexpr std::string_view kNoTlsMetadata =
    "could not find valid running server TLS metadata or config.yaml";
constexpr std::uint64_t kFileLimit = 1048576;

std::string trim(std::string_view text) { return std::string(trim_unicode_space(text)); }

// The "mcp" view of "config.yaml"; nothing when the file is missing.
Result<std::optional<McpTlsView>, std::string> config_view(std::string_view vault_dir,
                                                           FileOps& ops) {
  auto content = read_file_bounded(join_vault_path(vault_dir, "config.yaml"), kFileLimit, ops);
  if (!content) return unexpected(std::string(kNoTlsMetadata));
  if (!*content) return std::optional<McpTlsView>{};
  auto view = parse_mcp_tls_view(**content);
  if (!view) return unexpected(std::string(kNoTlsMetadata));
  return std::optional<McpTlsView>(std::move(*view));
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  if (host == "localhost") return true;
  auto ip = mcp::IpAddress::parse(host);
  return ip && mcp::is_loopback_ip(*ip);
}

Result<RuntimeTls, std::string> load_approval_client_tls(std::string_view vault_dir, FileOps& ops) {
  if (auto runtime = read_runtime_tls(vault_dir, ops);
      runtime && !trim(runtime->certificate).empty()) {
    RuntimeTls tls = std::move(*runtime);
    if (tls.client_auth_required &&
        (trim(tls.client_certificate).empty() || trim(tls.client_key).empty())) {
      auto view = TRY(config_view(vault_dir, ops));
      if (!view) return unexpected(std::string(kNoTlsMetadata));
      if (trim(tls.client_certificate).empty()) {
        tls.client_certificate = trim(view->approval_tls_cert_file);
      }
      if (trim(tls.client_key).empty()) tls.client_key = trim(view->approval_tls_key_file);
      if (trim(tls.client_ca_file).empty()) tls.client_ca_file = trim(view->tls_client_ca_file);
    }
    return tls;
  }
  auto view = TRY(config_view(vault_dir, ops));
  RuntimeTls tls;
  if (!view) return tls;
  tls.certificate = trim(view->tls_cert_file);
  if (tls.certificate.empty()) tls.certificate = join_vault_path(vault_dir, kServerCertificateFile);
  tls.client_auth_required = view->mtls_enabled;
  tls.client_ca_file = trim(view->tls_client_ca_file);
  tls.client_certificate = trim(view->approval_tls_cert_file);
  tls.client_key = trim(view->approval_tls_key_file);
  return tls;
}

// g++ 12 -O3: the bind address inside the optional, always set by locate_running_server (see
// the header).
QUILLBOX_GCC_UNINIT_FALSE_POSITIVE_BEGIN
Result<LocalApprovalAnswer, std::string> call_local_approval_api(std::string_view vault_dir,
                                                                 std::string_view method,
                                                                 std::string_view path,
                                                                 const SessionClock& clock,
                                                                 FileOps& ops) {
  RuntimePort server = TRY(locate_running_server(vault_dir, ops));
  const std::string& bind = *server.bind;
  auto ip = mcp::IpAddress::parse(bind);
  if (bind != "localhost" && !(ip && mcp::is_loopback_ip(*ip))) {
    return unexpected(
        "approval CLI requires a server bound to loopback; running server is bound to " + bind);
  }
  RuntimeTls tls = TRY(load_approval_client_tls(vault_dir, ops));
  auto pem = read_file_bounded(tls.certificate, kFileLimit, ops);
  if (!pem || !*pem) return unexpected(std::string("read server TLS certificate"));
  if (!read_pem_certificates(**pem)) return unexpected(std::string("parse server TLS certificate"));
  if (tls.client_auth_required) {
    if (trim(tls.client_certificate).empty() || trim(tls.client_key).empty() ||
        trim(tls.client_ca_file).empty()) {
      return unexpected(std::string(
          "approval CLI cannot connect while the running MCP server requires mTLS because the "
          "dedicated local approval client certificate, key, and CA must both be configured"));
    }
    // The outbound TLS layer presents no client certificate yet.
    return unexpected(std::string(
        "create local approval HTTP client: client certificates are not supported by this build"));
  }
  SecretBytes secret = TRY(load_enroll_secret(vault_dir, ops));
  std::string stamp = TRY(format_enroll_timestamp(clock.now()));
  std::string proof = compute_enroll_proof(ByteView(secret.span()), stamp);
  if (method != "GET" && method != "POST") {
    return unexpected("unsupported local approval method " + std::string(method));
  }
  std::string host = ip ? ip->text() : "127.0.0.1";
  std::string authority = ip && ip->v6 ? "[" + host + "]" : host;

  mcp::UpstreamRequest request;
  request.method = std::string(method);
  request.url = "https://" + authority + ":" + std::to_string(server.port) + std::string(path);
  request.host = bind == "localhost" ? "localhost" : host;
  request.headers.emplace_back("X-Enroll-Timestamp", SecretString(std::string_view(stamp)));
  request.headers.emplace_back("X-Enroll-Proof", SecretString(std::string_view(proof)));
  if (bind == "localhost") {
    request.addresses = {mcp::SocketAddress{*mcp::IpAddress::parse("127.0.0.1"), server.port}};
  } else {
    request.addresses = {mcp::SocketAddress{*ip, server.port}};
  }
  request.allow_private = true;
  request.ca_certificates = {mcp::CaCertificate{mcp::CaCertificate::Encoding::kPem, **pem}};
  request.timeout = std::chrono::seconds(10);
  request.response_limit = kLocalApprovalBodyLimit;
  auto response = mcp::send_upstream_request(request);
  if (!response) return unexpected("connect to local approval server: " + response.error());
  if (response->body.size() > kLocalApprovalBodyLimit) {
    return unexpected(std::string("decode approval response: response exceeds size limit"));
  }
  std::string body(as_text(response->body.span()));
  if (!is_valid_utf8(body)) {
    return unexpected(std::string("decode approval response: stream did not contain valid UTF-8"));
  }
  return LocalApprovalAnswer{response->status, std::move(body)};
}
QUILLBOX_GCC_UNINIT_FALSE_POSITIVE_END

}  // namespace quillbox::cli
