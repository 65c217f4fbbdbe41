// The egress broker: a forward proxy on a loopback port that agents reach through HTTPS_PROXY.
// A listener accepts clients into a queue of four; four workers serve one request per
// connection: a plain HTTP request is forwarded, a CONNECT to a passthrough host becomes a blind
// tunnel, any other CONNECT is intercepted with a leaf of the session's CA. Requests for a host
// with an API template get the template's credential, released through the session's release
// audit, and every answer is masked before the agent sees it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "json/value.hpp"
#include "mcp/api/template_url.hpp"
#include "mcp/api/upstream_policy.hpp"
#include "mcp/broker/broker_ca.hpp"
#include "mcp/broker/broker_catalog.hpp"
#include "mcp/broker/proxy_request.hpp"
#include "mcp/http/shutdown_state.hpp"

namespace quillbox::mcp {

// Why a credential may not leave (the values are the audit's codes).
enum class BrokerRefusal : std::uint8_t {
  kChanged = 0,
  kExpired = 1,
  kNotApproved = 2,
  kReleaseFailed = 3,
};

// What the user approved when the session started; consulted for every release.
class BrokerReleaseAudit {
 public:
  virtual ~BrokerReleaseAudit() = default;
  virtual std::optional<BrokerRefusal> check_release(std::string_view entry_path,
                                                     std::span<const std::uint8_t> stored) = 0;
  // The entry's fields ("data" object) when the release may go ahead.
  virtual Result<json::JsonObject, BrokerRefusal> release_credential(
      std::string_view entry_path, std::span<const std::uint8_t> stored) = 0;
  virtual Result<void, std::string> record_injection(std::string_view entry_path) = 0;
};

// Without an audit no credential is ever released.
class NoReleaseAudit final : public BrokerReleaseAudit {
 public:
  std::optional<BrokerRefusal> check_release(std::string_view,
                                             std::span<const std::uint8_t>) override {
    return BrokerRefusal::kNotApproved;
  }
  Result<json::JsonObject, BrokerRefusal> release_credential(
      std::string_view, std::span<const std::uint8_t>) override {
    return unexpected(BrokerRefusal::kNotApproved);
  }
  Result<void, std::string> record_injection(std::string_view) override {
    return unexpected(std::string("no broker approval"));
  }
};

// The stored (encrypted) bytes of a vault entry's file.
class BrokerCredentialStore {
 public:
  virtual ~BrokerCredentialStore() = default;
  virtual Result<std::string, std::string> read_entry_ciphertext(std::string_view entry_path) = 0;
};

// Read-only while the workers run.
struct BrokerState {
  bool strict = false;
  std::vector<std::string> passthrough;
  BrokerCatalog catalog;
  std::shared_ptr<BrokerReleaseAudit> release_audit;
  std::shared_ptr<BrokerCredentialStore> store;
  std::string vault_dir;
  std::shared_ptr<BrokerCa> ca;
  HttpShutdownHandle shutdown;
  UpstreamSettings settings;
  // Tests only: lets the broker reach loopback upstreams; the broker itself never allows it.
  bool allow_private_upstreams = false;
};

// Checks the passthrough limits, loads (and restricts) the catalog, makes the CA and a fresh
// shutdown state.
struct BrokerOptions {
  bool strict = false;
  std::vector<std::string> passthrough;
  std::optional<std::vector<std::string>> template_names;
  std::shared_ptr<BrokerReleaseAudit> release_audit;
  std::shared_ptr<BrokerCredentialStore> store;
};
Result<std::shared_ptr<BrokerState>, std::string> create_broker_ca(const std::string& vault_dir,
                                                                   BrokerOptions options);

// Answers one request (plain, or read inside a tunnel opened for connect_target).
Result<void, std::string> inject_broker_credentials(const BrokerState& state,
                                                    ConnectionStream& stream, ProxyRequest& request,
                                                    std::optional<std::string_view> connect_target);

// Serves one accepted client completely and closes it.
void serve_proxy_connection(const BrokerState& state, UniqueFd client);

// Clients served at once, each on a thread of its own, so that one that sends its request slowly
// (within the head deadline) or holds a tunnel open delays no other; more are answered 503
// "broker busy".
inline constexpr std::size_t kMaxBrokerConnections = 64;

// Accepts clients until the shutdown begins; owns and closes the listener. Errors: "configure
// broker listener", "inspect broker stop", "accept broker client", "configure broker client",
// "own broker client", "start a broker connection", "cancel broker I/O".
Result<void, std::string> run_broker_listener(const BrokerState& state, UniqueFd listener);

// Whether the session's shutdown has begun (a poisoned state counts as stopped).
bool egress_broker_stopped(const BrokerState& state);

// Whether host is covered by a passthrough entry (an entry covers its subdomains).
bool is_passthrough_host(const std::vector<std::string>& passthrough, std::string_view host);

// Hop-by-hop headers: the nine fixed names and those listed in "connection".
bool is_hop_by_hop_header(std::string_view name, const std::vector<std::string>& tokens);

// Every maximal valid UTF-8 run masked, invalid bytes kept.
std::string redact_upstream_bytes(std::string_view bytes, const KnownSecrets& secrets);

}  // namespace quillbox::mcp
