// The HTTP server's reading side of the agent token registry "mcp-tokens.json": which files it
// accepts, how it decodes them, a process-wide cache of the last good registry per path (so a
// file that is briefly missing, half written or broken does not lock agents out), the reload
// thread that notices changes, the bearer check of every request and the legacy bearer token.
//
// Tokens are stored only as SHA-256 hashes; a presented token is hashed and compared with every
// record in constant time (store/registries/agent_tokens.hpp), and never logged.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "json/value.hpp"
#include "mcp/http/net_error.hpp"
#include "store/registries/token_registry.hpp"

namespace quillbox::mcp {

inline constexpr std::uint64_t kMaxHttpTokenRegistryBytes = 1048576;
inline constexpr std::chrono::milliseconds kTokenRegistryReloadInterval{250};

// The "tokens" value of a registry as records by token id (the member name, whatever the
// record's own "id"): null is none; each record an object (unknown members skipped, each known
// one strictly typed) or an array of the fields in order (at most 15). Errors: "invalid type:
// {found}, expected {wanted}", "invalid length {n}, expected fewer elements in array". The first
// error fails the whole value.
Result<store::TokenMap, std::string> decode_token_records(const json::JsonValue& tokens);

// Reads and decodes the registry at path and keeps it as the path's last good registry. Refused:
// a "registry.age" beside it (permission denied "encrypted token registry is unsupported"), a
// link or other non-regular file ("token registry must be a regular file"), more than 1 MiB
// (invalid data "token registry too large"), a parse or decode error (invalid data, its text).
// Loads run one at a time.
Result<store::TokenMap, NetError> load_http_token_registry(std::string_view path,
                                                           FileOps& ops = real_file_ops());

// Whether a usable registry exists: false when there is no file; true when some record has a
// hash. Load errors are returned.
Result<bool, NetError> open_http_token_registry(std::string_view path,
                                                FileOps& ops = real_file_ops());

// The active record whose hash is the token's (the last good registry of the path when the file
// does not load now), or none. An unreadable expiry is invalid data.
Result<std::optional<store::TokenRecord>, NetError> authenticate_http_token(
    std::string_view path, std::string_view token, const SessionClock& clock = system_clock(),
    FileOps& ops = real_file_ops());

// A flag one thread raises and another waits on with a timeout.
class StopSignal {
 public:
  void raise();
  bool raised() const;
  // True when raised before the time is up.
  bool wait_for(std::chrono::nanoseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool raised_ = false;
};

// The reload thread's body: every interval, re-reads the registry when its device, inode, size
// or modification time changed, and writes "error reloading token registry from {path}: {error}"
// to standard error when that fails (once per change). Returns once stop is raised.
void reload_token_registry(const std::string& path, const StopSignal& stop,
                           std::chrono::nanoseconds interval = kTokenRegistryReloadInterval);

// The process-wide legacy bearer token, set at most once before serving (later calls are
// ignored); none when unset.
void set_legacy_bearer_token(std::string_view token);
const SecretString* legacy_bearer_token();

// Whether presented equals expected, in time that depends only on the length of expected: every
// byte of expected is compared (missing bytes count as zero) and the lengths folded in.
bool bearer_token_equals(std::string_view expected, std::string_view presented);

}  // namespace quillbox::mcp
