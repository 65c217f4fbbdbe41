#include "mcp/http/side_routes.hpp"

#include "base/go_time.hpp"
#include "json/writer.hpp"

namespace quillbox::mcp {
namespace {

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

constexpr std::string_view kMetadataPath = "/.well-known/oauth-protected-resource";

std::string base_url(const SocketAddress& local, bool tls) {
  return std::string(tls ? "https" : "http") + "://" + local.text();
}

}  // namespace

std::optional<HttpResponse> handle_health_route(const HttpRequest& request,
                                                const SocketAddress& local,
                                                std::string_view version,
                                                const SessionClock& clock) {
  std::string_view path = path_of(request.target);
  if (path == "/metrics") {
    return HttpResponse::text(501, {{"Content-Type", "text/plain; charset=utf-8"}},
                              "metrics not compiled in (build with -tags metrics)\n");
  }
  if (path != "/health") return std::nullopt;
  WallTime now = clock.now();
  json::JsonWriter w(json::JsonEscaping::kGoHtmlSafe);
  w.begin_object();
  w.key("port");
  w.unsigned_integer(local.port);
  w.key("status");
  w.string("healthy");
  w.key("timestamp");
  w.string(format_rfc3339_nano(go_time_from_unix(now.seconds, now.nanos)));
  w.key("version");
  w.string(version.empty() ? "dev" : version);
  w.end_object();
  std::string body = w.take();
  body += '\n';
  return HttpResponse::text(200, {{"Content-Type", "application/json"}}, body);
}

std::optional<HttpResponse> write_protected_resource_metadata(const HttpRequest& request,
                                                              const SocketAddress& local, bool tls,
                                                              bool authorization_server) {
  if (path_of(request.target) != kMetadataPath) return std::nullopt;
  if (request.method != "GET" && request.method != "HEAD") {
    return HttpResponse::text(405,
                              {{"Allow", "GET, HEAD"},
                               {"Content-Type", "text/plain; charset=utf-8"},
                               {"X-Content-Type-Options", "nosniff"}},
                              "Method Not Allowed\n");
  }
  json::JsonWriter w(json::JsonEscaping::kGoHtmlSafe);
  w.begin_object();
  // Standard clients find the authorization flow through this member.
  if (authorization_server) {
    w.key("authorization_servers");
    w.begin_array();
    w.string(base_url(local, tls));
    w.end_array();
  }
  w.key("bearer_methods_supported");
  w.begin_array();
  w.string("header");
  w.end_array();
  w.key("resource");
  w.string(base_url(local, tls) + "/mcp");
  w.key("resource_name");
  w.string("Orvanel Vault MCP Server");
  w.end_object();
  std::string body = w.take();
  body += '\n';
  return HttpResponse::text(200, {{"Content-Type", "application/json"}}, body);
}

std::string protected_resource_metadata_url(const SocketAddress& local, bool tls) {
  return base_url(local, tls) + std::string(kMetadataPath);
}

}  // namespace quillbox::mcp
