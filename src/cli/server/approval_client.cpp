#include "cli/server/approval_client.hpp"

#include "base/files.hpp"
#include "base/gcc_false_positives.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "cli/server/approval_identity.hpp"
#include "cli/server/server_secrets.hpp"
#include "cli/server/server_tls.hpp"
#include "json/record_reader.hpp"
#include "mcp/http/http_text.hpp"
#include "mcp/http/socket.hpp"
#include "mcp/http/upstream.hpp"

namespace quillbox::cli {
namespace {

constexpr std::string_view kNoTlsMetadata =
    "could not find valid running server TLS metadata or config.yaml";
constexpr std::uint64_t kFileLimit = 1048576;
constexpr std::string_view kEnrollCodePath = "/api/v1/devices/enroll-code";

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

// The vault-ownership proof headers: a MAC under the enroll secret over the request time.
Result<void, std::string> add_ownership_proof(mcp::UpstreamRequest& request,
                                              std::string_view vault_dir, const SessionClock& clock,
                                              FileOps& ops) {
  SecretBytes secret = TRY(load_enroll_secret(vault_dir, ops));
  std::string stamp = TRY(format_enroll_timestamp(clock.now()));
  std::string proof = compute_enroll_proof(ByteView(secret.span()), stamp);
  request.headers.emplace_back("X-Enroll-Timestamp", SecretString(std::string_view(stamp)));
  request.headers.emplace_back("X-Enroll-Proof", SecretString(std::string_view(proof)));
  return {};
}

// A request to the server's own listener that trusts only its certificate and ignores proxies.
void aim_at_local_server(mcp::UpstreamRequest& request, const mcp::SocketAddress& address,
                         std::string_view server_pem) {
  request.addresses = {address};
  request.allow_private = true;
  request.ca_certificates = {
      mcp::CaCertificate{mcp::CaCertificate::Encoding::kPem, std::string(server_pem)}};
  request.timeout = std::chrono::seconds(10);
}

Result<void, json::JsonError> read_enroll_code(json::JsonReader& r, EnrollCode& code) {
  static constexpr json::RecordFields<3> kFields{{"code", "fingerprint", "expires_at"},
                                                 {true, true, true}};
  return json::read_record(
      r, "struct EnrollCode", kFields,
      [&](json::JsonReader& v, std::size_t i) -> Result<void, json::JsonError> {
        std::string* fields[] = {&code.code, &code.fingerprint, &code.expires_at};
        *fields[i] = TRY(json::read_typed_string(v));
        return {};
      });
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  host = trim_unicode_space(host);
  if (mcp::equals_ignore_ascii_case(host, "localhost")) return true;
  auto ip = mcp::IpAddress::parse(host);
  return ip && mcp::is_loopback_ip(*ip);
}

std::string approval_server_refusal(std::uint16_t status, std::string_view body) {
  static constexpr json::RecordFields<1> kFields{{"error"}};
  std::string error;
  json::JsonReader r(body);
  auto read =
      json::read_record(r, "struct ApiError", kFields,
                        [&](json::JsonReader& v, std::size_t) -> Result<void, json::JsonError> {
                          error = TRY(json::read_typed_string(v));
                          return {};
                        });
  if (read && r.finish() && !trim_unicode_space(error).empty()) return "approval server: " + error;
  return "approval server returned HTTP " + std::to_string(status);
}

Result<std::string, std::string> read_server_tls_metadata(std::string_view vault_dir,
                                                          FileOps& ops) {
  if (auto runtime = read_runtime_tls(vault_dir, ops);
      runtime && !trim(runtime->certificate).empty()) {
    return std::move(runtime->certificate);
  }
  auto view = TRY(config_view(vault_dir, ops));
  if (!view) return unexpected(std::string(kNoTlsMetadata));
  std::string certificate = trim(view->tls_cert_file);
  if (!certificate.empty() && !trim(view->tls_key_file).empty()) return certificate;
  return join_vault_path(vault_dir, kServerCertificateFile);
}

Result<EnrollCode, std::string> mint_enroll_code(std::string_view vault_dir, std::uint16_t port,
                                                 const SessionClock& clock, FileOps& ops) {
  std::string certificate = TRY(read_server_tls_metadata(vault_dir, ops));
  auto pem = read_file_bounded(certificate, kFileLimit, ops);
  if (!pem || !*pem) return unexpected(std::string("read server TLS certificate"));
  mcp::UpstreamRequest request;
  request.method = "POST";
  // Always the loopback listener, which a server bound to a LAN address opens as well.
  request.url = "https://127.0.0.1:" + std::to_string(port) + std::string(kEnrollCodePath);
  request.host = "127.0.0.1";
  request.headers.emplace_back("Content-Type", SecretString(std::string_view("application/json")));
  TRY(add_ownership_proof(request, vault_dir, clock, ops));
  aim_at_local_server(request, mcp::SocketAddress{*mcp::IpAddress::parse("127.0.0.1"), port},
                      **pem);
  request.response_limit = kFileLimit;
  auto response = mcp::send_upstream_request(request);
  if (!response) {
    return unexpected("call " + std::string(kEnrollCodePath) +
                      " (is 'quillbox serve' running with TLS?): " + response.error());
  }
  if (response->body.size() > kFileLimit) {
    return unexpected(std::string("decode approval response: response too large"));
  }
  std::string_view body = as_text(response->body.span());
  if (response->status < 200 || response->status > 299) {
    return unexpected(approval_server_refusal(response->status, body));
  }
  EnrollCode code;
  json::JsonReader r(body);
  auto decoded = read_enroll_code(r, code);
  if (decoded) decoded = r.finish();
  if (!decoded) return unexpected("decode approval response: " + decoded.error().text());
  return code;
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
  auto server_certificates = read_pem_certificates(**pem);
  if (!server_certificates) return unexpected(std::string("parse server TLS certificate"));
  mcp::UpstreamRequest request;
  if (tls.client_auth_required) {
    request.client_identity = TRY(load_local_approval_identity(*server_certificates, tls, ops));
  }
  TRY(add_ownership_proof(request, vault_dir, clock, ops));
  if (method != "GET" && method != "POST") {
    return unexpected("unsupported local approval method " + std::string(method));
  }
  std::string host = ip ? ip->text() : "127.0.0.1";
  std::string authority = ip && ip->v6 ? "[" + host + "]" : host;

  request.method = std::string(method);
  request.url = "https://" + authority + ":" + std::to_string(server.port) + std::string(path);
  request.host = bind == "localhost" ? "localhost" : host;
  aim_at_local_server(request,
                      bind == "localhost"
                          ? mcp::SocketAddress{*mcp::IpAddress::parse("127.0.0.1"), server.port}
                          : mcp::SocketAddress{*ip, server.port},
                      **pem);
  request.response_limit = kLocalApprovalBodyLimit;
  if (auto client = mcp::make_tls_client_config(
          request.ca_certificates,
          request.client_identity ? &*request.client_identity : nullptr);
      !client) {
    return unexpected("create local approval HTTP client: " + client.error().text());
  }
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
