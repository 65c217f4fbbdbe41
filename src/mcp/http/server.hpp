// The MCP server's own HTTP/1.1 server: an accept loop over one listener (and an optional
// loopback companion), at most 8 connections served at once on a thread each, requests read
// one after another on a kept-alive connection within their deadlines, transport failures
// answered here and every well-formed request handed to the router. A second thread re-reads
// the token registry every 250 ms. Plain HTTP is served only on loopback; anything else needs
// TLS.
//
//   HttpShutdownHandle shutdown = new_http_shutdown_state();
//   auto served = serve_mcp_http(std::move(listener), std::nullopt, registry_path, settings,
//                                tls, hooks, options, shutdown);
//   // elsewhere, on a signal: drain_http_connections(*shutdown, grace);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "core/config_duration.hpp"
#include "mcp/http/connection.hpp"
#include "mcp/http/net_error.hpp"
#include "mcp/http/request.hpp"
#include "mcp/http/router.hpp"
#include "mcp/http/shutdown_state.hpp"
#include "mcp/http/tls.hpp"

namespace quillbox::mcp {

// Connections served at once; more are answered 503. Each reads its request head within the
// header timeout, so this many slow local clients are needed to starve the others for that long.
inline constexpr std::size_t kMaxHttpConnections = 64;
inline constexpr Duration kKeepAliveIdleTimeout = std::chrono::seconds(120);

// The serve command's settings from the "mcp" section of "config.yaml". Zero timeouts take
// their defaults (5 s, 10 s, 10 s); each must fit Go's time.Duration.
struct HttpServerOptions {
  core::ConfigDuration read_header_timeout = core::ConfigDuration::from_seconds(5);
  core::ConfigDuration read_timeout = core::ConfigDuration::from_seconds(10);
  core::ConfigDuration write_timeout = core::ConfigDuration::from_seconds(10);
  core::ConfigDuration access_token_ttl{};
  core::ConfigDuration refresh_token_ttl{};
  std::int64_t rate_limit = 60;  // per client and minute; negative means 60, 0 no limiter
  std::vector<std::string> trusted_proxy_ips{};
  // Only for tests: the keep-alive idle timeout (120 s).
  Duration idle_timeout = kKeepAliveIdleTimeout;
};

// What the routes of later subsystems are built from when the server starts.
struct HttpRouteSetup {
  std::string token_directory;  // the registry's directory ("." when it has none)
  const HttpServerOptions& options;
};

// The server's plug-in points.
struct HttpServerHooks {
  std::shared_ptr<HttpAgentHandlerFactory> handler_factory{};  // required
  // Routes before "/mcp" (routes made by route_factory follow them).
  std::vector<std::shared_ptr<HttpRoute>> routes{};
  // The OAuth routes and their state; an error ends the start.
  std::function<Result<std::vector<std::shared_ptr<HttpRoute>>, NetError>(const HttpRouteSetup&)>
      route_factory{};
  // The per-client rate limiter from (limit per window, window, trusted proxies, now); without
  // a factory nothing is limited.
  std::function<std::shared_ptr<ClientRateLimiter>(std::uint64_t, std::chrono::seconds,
                                                   const std::vector<std::string>&, Instant)>
      rate_limiter_factory{};
  // The approval APIs' agent services are present: at most 6 "/mcp" requests at once.
  bool agent_services = false;
  // The OAuth routes are served: the protected-resource metadata names this server as the
  // authorization server.
  bool authorization_server = false;
};

struct HttpServerSettings {
  std::string version;  // for "/health" ("dev" when empty)
  // The legacy bearer token; unset: the process-wide one of set_legacy_bearer_token.
  std::optional<SecretString> legacy_bearer_token;
  const SessionClock* wall_clock = &system_clock();
};

inline constexpr std::string_view kTimeoutRangeText = "HTTP timeout exceeds Go time.Duration range";
inline constexpr std::string_view kWildcardBindText =
    "MCP HTTP wildcard binds cannot publish a trusted OAuth origin; bind a concrete IP";
inline constexpr std::string_view kPlainOffLoopbackText =
    "MCP HTTP listener must use TLS when binding off loopback";
inline constexpr std::string_view kCompanionText =
    "the companion listener must be bound to loopback";

// Checks the settings, serves until the shutdown state stops or drains it (or a fatal accept or
// set-up error), then waits for every thread it started. Start failures, with the texts above
// (permission denied for the two bind refusals), and a token registry that does not load end it
// before anything is accepted. Takes ownership of the listeners.
Result<void, NetError> serve_mcp_http(
    UniqueFd listener, std::optional<UniqueFd> companion, const std::string& token_registry_path,
    const HttpServerSettings& settings, std::optional<TlsServerConfig> tls,
    const HttpServerHooks& hooks, const HttpServerOptions& options, HttpShutdownHandle shutdown);

// Writes the answer to a failure of read_http_request (the connection closes after it): "request
// body too large" 413 and "invalid JSON" 400 as JSON-RPC errors, "expectation failed" 417, a line,
// headers or trailers over their limit 413 "request too large", other invalid data 400 "bad
// request".
// Time-outs, would block, early ends and every other kind get no answer.
Result<void, NetError> answer_request_error(HttpConnection& conn, const NetError& error);

// The keep-alive decision for a request: HTTP/1.1 unless a "close" token; another version only
// with a "keep-alive" token and no "close"; never after a preset answer.
bool request_keeps_alive(const HttpRequest& request);

}  // namespace quillbox::mcp
