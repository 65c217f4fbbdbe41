// The command-line side of the running server's local approval API: find the server through
// its runtime files, refuse one that does not listen on loopback, trust exactly its own
// certificate, prove with the vault-ownership secret that the caller can read the vault
// directory, send one request and hand back the status and body. No state lives between runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "cli/server/runtime_files.hpp"

namespace quillbox::cli {

inline constexpr std::uint64_t kLocalApprovalBodyLimit = 10485760;

struct LocalApprovalAnswer {
  std::uint16_t status = 0;
  std::string body;
};

// The TLS settings: ".runtime-tls-cert" when it names a certificate (client paths completed from
// "config.yaml" under mTLS), else "config.yaml" ("mcp-server.crt" in the vault when it names
// none). "could not find valid running server TLS metadata or config.yaml".
Result<RuntimeTls, std::string> load_approval_client_tls(std::string_view vault_dir,
                                                         FileOps& ops = real_file_ops());

// Pairing's test of a server's bind: after trimming, "localhost" in any letter case, a dotted
// quad 127.x.y.z, or ::1 in any IPv6 form (not in brackets, not IPv4-mapped).
bool is_loopback_host(std::string_view host);

// A non-2xx answer's error: "approval server: {}" with a non-blank "error" of the body's ApiError,
// else "approval server returned HTTP {}".
std::string approval_server_refusal(std::uint16_t status, std::string_view body);

// The certificate file pairing pins: ".runtime-tls-cert"'s certificate when it names one, else
// the configured "tls_cert_file" when a key is configured too, else "mcp-server.crt" in the vault.
// "could not find valid running server TLS metadata or config.yaml".
Result<std::string, std::string> read_server_tls_metadata(std::string_view vault_dir,
                                                          FileOps& ops = real_file_ops());

// The server's answer to a pairing-code request; a member it left out stays empty.
struct EnrollCode {
  std::string code;
  std::string fingerprint;
  std::string expires_at;
};

// Asks the server on 127.0.0.1 at `port` for a one-time pairing code, proving vault ownership as
// the approval client does. The errors are those of the pairing command ("call {} (is 'quillbox
// serve' running with TLS?): {}", "decode approval response: ...", "approval server: {}",
// "approval server returned HTTP {}").
Result<EnrollCode, std::string> mint_enroll_code(std::string_view vault_dir, std::uint16_t port,
                                                 const SessionClock& clock = system_clock(),
                                                 FileOps& ops = real_file_ops());

// One request ("GET" or "POST", path beginning with "/", no body) to the running server.
Result<LocalApprovalAnswer, std::string> call_local_approval_api(
    std::string_view vault_dir, std::string_view method, std::string_view path,
    const SessionClock& clock = system_clock(), FileOps& ops = real_file_ops());

}  // namespace quillbox::cli
