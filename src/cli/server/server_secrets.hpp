// What the agent server settles before its HTTP transport opens, and what its command-line
// clients share with it: the vault-ownership secret "mcp-server.enroll-secret" (32 random
// bytes), the proof made with it, the legacy bearer token of earlier versions, and the device
// session store of the approval devices.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/environment.hpp"
#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/random.hpp"

namespace quillbox::cli {

inline constexpr std::string_view kEnrollSecretFile = "mcp-server.enroll-secret";
inline constexpr std::size_t kEnrollSecretBytes = 32;

// The server's side: reads the secret (at most 4096 bytes) or creates it. Errors: "read approval
// ownership secret: {}", "approval ownership secret: invalid secret length", "generate approval
// ownership secret: {}", "write approval ownership secret: {}".
Result<SecretBytes, std::string> load_approval_ownership_secret(
    std::string_view vault_dir, FileOps& ops = real_file_ops(),
    crypto::RandomSource& random = crypto::system_random());

// The clients' side: reads the secret (at most 64 bytes) or creates it. Errors carry the prefix
// "load vault-ownership proof secret: ".
Result<SecretBytes, std::string> load_enroll_secret(
    std::string_view vault_dir, FileOps& ops = real_file_ops(),
    crypto::RandomSource& random = crypto::system_random());

// 32 new bytes written to path; "load vault-ownership proof secret: generate enroll secret: {}"
// or "... write enroll secret: {}".
Result<SecretBytes, std::string> create_enroll_secret(
    const std::string& path, FileOps& ops = real_file_ops(),
    crypto::RandomSource& random = crypto::system_random());

// HMAC-SHA-256 under the secret over the text, as 64 lower-case hexadecimal digits.
std::string compute_enroll_proof(ByteView secret, std::string_view message);

// The time in whole seconds, UTC, "2025-01-31T10:00:00Z"; "format approval timestamp: {}" past
// the year 9999.
Result<std::string, std::string> format_enroll_timestamp(WallTime now);

// Creates ".quillbox/device-sessions.json" holding "{}" when it does not exist; "load device
// session store: {}".
Result<void, std::string> ensure_device_session_store(std::string_view vault_dir,
                                                      FileOps& ops = real_file_ops());

// What the token system is decided from.
struct TokenSystemInputs {
  std::string vault_dir;
  std::string legacy_token_setting;  // the "mcp" "httpTokenFile" setting
  const Environment* env = &process_environment();
  const SessionClock* clock = &system_clock();
  std::function<void(std::string_view)> warn;  // standard error
  FileOps* ops = &real_file_ops();
};

// The legacy bearer token the server should also accept, or none. A token file found while the
// registry "mcp-tokens.json" has no usable token is migrated into it (with a warning) and
// removed. Errors: "load token system: {}", "load token system: load legacy token: {}".
Result<std::optional<SecretString>, std::string> load_token_system(const TokenSystemInputs& in);

}  // namespace quillbox::cli
