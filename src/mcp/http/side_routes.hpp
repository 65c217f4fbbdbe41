// The two routes the HTTP server answers before the router, without credentials: "/health"
// (with "/metrics") and the OAuth protected-resource metadata.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "mcp/http/request.hpp"
#include "mcp/http/response.hpp"
#include "mcp/http/socket.hpp"

namespace quillbox::mcp {

// "/health" (any method): 200 {"port":…,"status":"healthy","timestamp":…,"version":…} and a line
// feed, the port the connection's local one, the version the program's ("dev" when empty).
// "/metrics": 501 "metrics not compiled in (build with -tags metrics)". Otherwise none.
std::optional<HttpResponse> handle_health_route(const HttpRequest& request,
                                                const SocketAddress& local,
                                                std::string_view version,
                                                const SessionClock& clock = system_clock());

// "/.well-known/oauth-protected-resource": GET and HEAD get the metadata naming
// "{http|https}://{local address}/mcp" and, when this server is its authorization server, that
// server's base URL; other methods 405 with "Allow: GET, HEAD".
std::optional<HttpResponse> write_protected_resource_metadata(const HttpRequest& request,
                                                              const SocketAddress& local, bool tls,
                                                              bool authorization_server = false);

// The metadata's URL on this listener, for the "resource_metadata" of a 401's challenge.
std::string protected_resource_metadata_url(const SocketAddress& local, bool tls);

}  // namespace quillbox::mcp
