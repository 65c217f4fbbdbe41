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

// Exactly "localhost", an IPv4 address 127.x.y.z, or ::1 (trimmed for pairing's check).
bool is_loopback_host(std::string_view host);

// One request ("GET" or "POST", path beginning with "/", no body) to the running server.
Result<LocalApprovalAnswer, std::string> call_local_approval_api(
    std::string_view vault_dir, std::string_view method, std::string_view path,
    const SessionClock& clock = system_clock(), FileOps& ops = real_file_ops());

}  // namespace quillbox::cli
