// What happens to one request once the connection layer has read it, normalised its target and
// offered it to "/health" and the metadata route: the side routes of later subsystems (OAuth,
// the approval APIs, device enrolment) through a route table, the per-client rate limit, and
// for "/mcp" the checks that decide whether a caller may talk to an agent's session, in this
// order: concurrency cap, Origin, bearer token, agent header, request shape, protocol version,
// server state. Each check answers with its own status and text, and later checks do not run.
//
// Adding a route: implement HttpRoute (the paths it claims, whether the per-client rate limit
// counts its requests first, its handler) and put it in HttpServerHooks::routes (or return it
// from the route factory, which runs when the server starts).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "mcp/http/connection.hpp"
#include "mcp/http/net_error.hpp"
#include "mcp/http/request.hpp"
#include "mcp/http/response.hpp"
#include "mcp/http/socket.hpp"
#include "mcp/server/request_context.hpp"
#include "mcp/server/session.hpp"
#include "platform/poisoning_mutex.hpp"

namespace quillbox::mcp {

inline constexpr std::size_t kMaxAgentHandlers = 256;
inline constexpr std::size_t kMaxMcpSessions = 256;
inline constexpr std::size_t kMaxMcpInProgress = 6;
inline constexpr std::string_view kLegacyBearerId = "legacy-bearer";

// What a side route sees of one request.
struct RouteRequest {
  const HttpRequest& request;
  SocketAddress peer;
  SocketAddress local;
  bool tls = false;
};

struct RouteRedirect {
  std::string location;  // written as 302 Found
};
using RouteAnswer = std::variant<HttpResponse, RouteRedirect>;

// One entry of the route table. Connection threads call it concurrently.
class HttpRoute {
 public:
  // kOpen routes (OAuth) are offered first, before the rate limit; kLimited routes (approval and
  // enrolment APIs) after it, and the limiter counts requests to the paths they claim.
  enum class Stage : std::uint8_t { kOpen, kLimited };

  virtual ~HttpRoute() = default;
  virtual Stage stage() const = 0;
  // Whether the path (the routing target before "?") is this route's.
  virtual bool claims(std::string_view path) const = 0;
  // The answer, or none to leave the request to the routes after it.
  virtual Result<std::optional<RouteAnswer>, NetError> handle(const RouteRequest& request) = 0;
};

// The per-client rate limit. Connection threads call it concurrently.
class ClientRateLimiter {
 public:
  virtual ~ClientRateLimiter() = default;
  // The key a client is counted under, from the peer's address text (IPv4-mapped IPv6 written
  // as IPv4) and the forwarding headers (empty when absent).
  virtual std::string client_key(std::string_view peer_ip, std::string_view forwarded_for,
                                 std::string_view real_ip) const = 0;
  // Whether a request of this client is admitted at now (the monotonic clock).
  virtual bool check(std::string_view key, Instant now) = 0;
};

// Builds an agent's session configuration on its first "/mcp" request; the error text is
// answered to the client (403, JSON-RPC -32603), for example "agent {} not found".
class HttpAgentHandlerFactory {
 public:
  virtual ~HttpAgentHandlerFactory() = default;
  virtual Result<std::shared_ptr<const SessionConfig>, std::string> build_agent_handler(
      std::string_view agent) = 0;
};

// One agent session of a token and agent, locked while a request of it is dispatched.
struct HttpSessionSlot {
  platform::PoisoningMutex mutex;
  McpSession session;
};

// Shared by all connection threads of one server run.
struct HttpServerState {
  std::string token_registry_path;
  // The legacy bearer token, or null.
  const SecretString* legacy_token = nullptr;
  std::vector<std::shared_ptr<HttpRoute>> routes;
  std::shared_ptr<ClientRateLimiter> rate_limiter;
  std::shared_ptr<HttpAgentHandlerFactory> handler_factory;
  // With the agent services of the approval APIs: at most 6 "/mcp" requests at once.
  bool limit_mcp_in_progress = false;
  bool authorization_server = false;  // see HttpServerHooks
  std::atomic<std::size_t> mcp_in_progress{0};
  // Raised when the server stops; handed to every session.
  RequestContext context = RequestContext::root();
  std::string version;  // the program's, for "/health"
  const SessionClock* wall_clock = &system_clock();

  platform::PoisoningMutex mutex;  // guards the two maps
  std::map<std::string, std::shared_ptr<const SessionConfig>, std::less<>> handlers;
  std::map<std::string, std::shared_ptr<HttpSessionSlot>, std::less<>> sessions;
};

// Routes one request and writes its answer. The result is whether to keep the connection (the
// keep_alive given, except after the in-progress cap's 503), or an error with nothing written:
// an address that cannot be read, a poisoned lock ("MCP HTTP state poisoned", "MCP HTTP session
// poisoned"), the dispatcher's fatal error, a write failure.
Result<bool, NetError> route_mcp_http_request(HttpServerState& state, HttpConnection& conn,
                                              const HttpRequest& request, bool keep_alive);

}  // namespace quillbox::mcp
