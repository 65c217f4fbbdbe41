// `mcp oauth approve --flow <id>`: grants one pending OAuth flow of the running server. The
// approval is asked here (the value gate decides how) and handed to the server as a MAC under
// the vault's approval key; the browser's consent page can only deny.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "cli/frame/value_gate.hpp"
#include "core/keyring.hpp"

namespace quillbox::cli {

struct OAuthApproveServices {
  // The process keyring when unset.
  std::shared_ptr<core::KeyringBackend> keyring;
  // The gate of the vault directory when unset.
  std::function<CommandValueGate(std::string_view vault_dir,
                                 std::shared_ptr<core::KeyringBackend> keyring)>
      gate;
  const SessionClock* clock = &system_clock();
  std::function<void(std::string_view)> out;  // standard output when unset
  std::function<void(std::string_view)> err;  // standard error when unset
};

std::uint8_t run_mcp_oauth_approve(const std::optional<std::string>& vault,
                                   const std::optional<std::string>& profile, std::string_view flow,
                                   bool json, OAuthApproveServices services = {});

// The hand-off: POST "/mcp/oauth/approval" on 127.0.0.1 at the port, pinned to the certificate
// when the server uses TLS; "the running server refused the approval: {}" for an answer outside
// 2xx.
Result<void, std::string> approve_oauth_flow(std::uint16_t port,
                                             const std::optional<std::string>& certificate_path,
                                             std::string_view flow_id, std::string_view method,
                                             std::string_view digest_hex, std::string_view mac);

// The redirect address reduced to its host (no scheme, no user part, no path, query or
// fragment).
std::string redirect_host(std::string_view redirect_uri);

}  // namespace quillbox::cli
