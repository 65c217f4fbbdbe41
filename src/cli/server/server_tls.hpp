// The agent server's TLS identity: the self-signed certificate kept in the vault directory
// ("mcp-server.crt", "mcp-server.key"), the server configurations built from PEM files (with or
// without client certificates), the pairing fingerprint, and the narrow views of "config.yaml"
// that name the TLS files.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "mcp/http/tls.hpp"

namespace quillbox::cli {

inline constexpr std::string_view kServerCertificateFile = "mcp-server.crt";
inline constexpr std::string_view kServerKeyFile = "mcp-server.key";

struct TlsFilePaths {
  std::string certificate;
  std::string key;
};

// The cached pair, reused while more than 30 days of validity remain; otherwise a new P-384 pair
// for localhost, 127.0.0.1 and ::1, valid 365 days, replaces both files (the renewal warning
// goes to warn).
Result<TlsFilePaths, std::string> ensure_mcp_tls_certificate(
    std::string_view vault_dir, const std::function<void(std::string_view)>& warn,
    const SessionClock& clock = system_clock(), FileOps& ops = real_file_ops());

// The server configuration from PEM files: every CERTIFICATE block of the certificate file, the
// first private key of the key file, and with a CA path the client certificates it requires.
Result<mcp::TlsServerConfig, std::string> build_mcp_tls_server_config(
    const std::string& certificate_path, const std::string& key_path,
    const std::optional<std::string>& client_ca_path, FileOps& ops = real_file_ops());

// The mTLS configuration; every error begins "http server: ".
Result<mcp::TlsServerConfig, std::string> build_mtls_server_config(
    const std::string& certificate_path, const std::string& key_path,
    std::string_view client_ca_path, FileOps& ops = real_file_ops());

// SHA-256 of the first certificate's DER in the file, 64 lower-case hexadecimal digits.
Result<std::string, std::string> certificate_fingerprint(const std::string& path,
                                                         FileOps& ops = real_file_ops());

// The DER of every CERTIFICATE block, in order; nothing when the PEM text is malformed or holds
// none.
std::optional<std::vector<std::string>> read_pem_certificates(std::string_view pem);

// The "mcp" section of "config.yaml" seen through a view of a few keys: other keys are skipped
// whatever their value, a key of the view written twice is refused ("duplicate field `{}`").
struct McpTlsView {
  std::string tls_cert_file;
  std::string tls_key_file;
  std::string tls_client_ca_file;
  std::string approval_tls_cert_file;
  std::string approval_tls_key_file;
  bool mtls_enabled = false;
  bool has_mcp = false;
};
Result<McpTlsView, std::string> parse_mcp_tls_view(std::string_view yaml_text);

// With mTLS, the approval client's certificate and key named in "config.yaml", trimmed; two
// empty paths without it.
Result<TlsFilePaths, std::string> read_approval_client_tls_config(std::string_view vault_dir,
                                                                  bool mtls,
                                                                  FileOps& ops = real_file_ops());

}  // namespace quillbox::cli
