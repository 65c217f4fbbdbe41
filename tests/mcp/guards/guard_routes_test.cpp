// The guards behind the real HTTP server on loopback: the OAuth flow from registration to a
// token that "/mcp" accepts, the approval API, and the per-client rate limit.
#include "mcp/guards/guard_routes.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "crypto/mac.hpp"
#include "mcp/http/server.hpp"
#include "mcp/http/socket.hpp"
#include "testing/fake_mcp_runtime.hpp"
#include "testing/http_testing.hpp"
#include "testing/oauth_harness.hpp"

namespace quillbox::mcp {
namespace {

using test::connect_loopback;
using test::read_http_answer;
using test::send_all;

constexpr std::string_view kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

class Agents final : public HttpAgentHandlerFactory {
 public:
  Result<std::shared_ptr<const SessionConfig>, std::string> build_agent_handler(
      std::string_view) override {
    auto config = std::make_shared<SessionConfig>();
    config->runtime = std::make_shared<test::FakeMcpRuntime>();
    return std::shared_ptr<const SessionConfig>(std::move(config));
  }
};

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
std::string body_of(const std::string& answer) {
  std::size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}
std::string header(const std::string& answer, std::string_view name) {
  std::size_t at = answer.find("\r\n" + std::string(name) + ": ");
  if (at == std::string::npos) return {};
  at += name.size() + 4;
  return answer.substr(at, answer.find("\r\n", at) - at);
}
std::string json_member(const std::string& body, std::string_view name) {
  auto value = json::parse_json(body);
  if (!value || !value->is_object()) return {};
  const json::JsonValue* m = value->as_object().find(name);
  return m != nullptr && m->is_string() ? m->as_string() : std::string();
}

// A server over the harness's vault with the guards installed.
class GuardedServer {
 public:
  GuardedServer(test::OAuthHarness& oauth, std::int64_t rate_limit) {
    approvals_->queue = std::make_shared<ApprovalQueue>();
    approvals_->ownership_secret = SecretBytes(std::span<const std::uint8_t>(secret_));
    HttpServerHooks hooks;
    hooks.handler_factory = std::make_shared<Agents>();
    // The server shares the harness's OAuth state: the tests read its tables and files.
    install_guard_hooks(hooks, std::shared_ptr<OAuthServer>(oauth.server.get(), [](auto*) {}),
                        approvals_);
    options_.rate_limit = rate_limit;
    hooks_ = std::move(hooks);
    auto listener = bind_tcp_listener(SocketAddress{*IpAddress::parse("127.0.0.1"), 0});
    EXPECT_TRUE(listener);
    port_ = local_address(listener->get())->port;
    std::string registry = oauth.root + "/mcp-tokens.json";
    EXPECT_TRUE(store::inspect_token_registry(oauth.root)) << "an empty registry to start from";
    thread_ = std::thread([this, registry, listener = std::move(*listener)]() mutable {
      outcome_ = serve_mcp_http(std::move(listener), std::nullopt, registry, {}, std::nullopt,
                                hooks_, options_, shutdown_);
    });
  }
  ~GuardedServer() {
    trigger_http_shutdown(*shutdown_);
    thread_.join();
    EXPECT_TRUE(outcome_) << outcome_.error().text();
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  std::string exchange(std::string_view method, std::string_view target,
                       std::string_view extra_headers = "", std::string_view body = "") {
    UniqueFd fd = connect_loopback(port_);
    EXPECT_TRUE(fd);
    std::string request = std::string(method) + " " + std::string(target) +
                          " HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n" +
                          std::string(extra_headers);
    if (!body.empty() || method == "POST") {
      request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    request += "\r\n" + std::string(body);
    send_all(fd.get(), request);
    return read_http_answer(fd.get(), method == "HEAD");
  }

  std::string proof_headers() const {
    std::string ts = format_approval_timestamp(system_clock().now()).value();
    ts = ts.substr(0, 19) + "Z";  // whole seconds
    std::string proof = hex_encode(crypto::hmac_sha256(secret_, as_bytes(ts)));
    return "X-Enroll-Timestamp: " + ts + "\r\nX-Enroll-Proof: " + proof + "\r\n";
  }

  std::shared_ptr<ApprovalRouteState> approvals_ = std::make_shared<ApprovalRouteState>();

 private:
  Bytes secret_ = Bytes(32, 0x33);
  HttpServerHooks hooks_;
  HttpServerOptions options_;
  std::uint16_t port_ = 0;
  HttpShutdownHandle shutdown_ = new_http_shutdown_state();
  Result<void, NetError> outcome_;
  std::thread thread_;
};

TEST(GuardRoutes, OAuthFlowOverLoopback) {
  test::OAuthHarness h;
  // The server's own clock reads the real time: keep the harness there too.
  h.clock.set(system_clock().now().seconds);
  GuardedServer server(h, 60);

  std::string metadata = server.exchange("GET", "/.well-known/oauth-authorization-server");
  EXPECT_EQ(status_line(metadata), "HTTP/1.1 200 OK");
  EXPECT_EQ(json_member(body_of(metadata), "issuer"), "http://" + server.host());

  std::string registered =
      server.exchange("POST", "/oauth/register", "Content-Type: application/json\r\n",
                      R"({"redirect_uris":[")" + std::string(test::kRedirect) + R"("]})");
  ASSERT_EQ(status_line(registered), "HTTP/1.1 201 Created") << registered;
  std::string client = json_member(body_of(registered), "client_id");

  std::string page =
      server.exchange("GET", "/mcp/oauth/authorize?" + h.authorize_query_for(client));
  ASSERT_EQ(status_line(page), "HTTP/1.1 200 OK") << page;
  EXPECT_EQ(header(page, "Content-Type"), "text/html; charset=utf-8");
  ASSERT_EQ(h.pending_flows().size(), 1u);
  std::string flow = h.pending_flows()[0];

  // A foreign page may not drive the flow.
  std::string foreign = server.exchange("GET", "/mcp/oauth/authorize/poll?flow_id=" + flow,
                                        "Origin: https://evil.example\r\n");
  EXPECT_EQ(status_line(foreign), "HTTP/1.1 403 Forbidden");

  std::string approved =
      server.exchange("POST", "/mcp/oauth/approval", "Content-Type: application/json\r\n",
                      h.approval_body(flow, h.flow_digest(flow)));
  ASSERT_EQ(body_of(approved), "{\"status\":\"approved\"}\n") << approved;

  std::string redirect = server.exchange("GET", "/mcp/oauth/authorize/poll?flow_id=" + flow);
  ASSERT_EQ(status_line(redirect), "HTTP/1.1 302 Found") << redirect;
  std::string code = test::query_param(header(redirect, "Location"), "code");
  ASSERT_EQ(code.size(), 32u);

  std::string tokens = server.exchange(
      "POST", "/mcp/oauth/token", "Content-Type: application/x-www-form-urlencoded\r\n",
      test::form({{"grant_type", "authorization_code"},
                  {"code", code},
                  {"code_verifier", std::string(test::kPkceVerifier)},
                  {"redirect_uri", std::string(test::kRedirect)}}));
  ASSERT_EQ(status_line(tokens), "HTTP/1.1 200 OK") << tokens;
  std::string access = json_member(body_of(tokens), "access_token");
  ASSERT_EQ(access.size(), 64u);

  // "/mcp" accepts the access token for the grant's agent, and only for it.
  auto mcp = [&](std::string_view token, std::string_view agent) {
    return server.exchange("POST", "/mcp",
                           "Authorization: Bearer " + std::string(token) +
                               "\r\nX-Orvanel-Agent: " + std::string(agent) +
                               "\r\nContent-Type: application/json\r\n"
                               "Accept: application/json, text/event-stream\r\n",
                           kPing);
  };
  std::string answer;
  for (int i = 0; i < 100; ++i) {  // the server re-reads the registry every 250 ms
    answer = mcp(access, "claude");
    if (status_line(answer) == "HTTP/1.1 200 OK") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK") << answer;
  EXPECT_EQ(status_line(mcp(access, "other")), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(status_line(mcp(std::string(64, '0'), "claude")), "HTTP/1.1 401 Unauthorized");
}

TEST(GuardRoutes, ApprovalApiAndRateLimitOverLoopback) {
  test::OAuthHarness h;
  GuardedServer server(h, 2);
  std::string proof = server.proof_headers();
  std::string listed = server.exchange("GET", "/api/v1/local/approvals", proof);
  EXPECT_EQ(status_line(listed), "HTTP/1.1 200 OK") << listed;
  EXPECT_EQ(body_of(listed), "{\"requests\":[]}\n");
  EXPECT_EQ(header(listed, "Content-Type"), "application/json");
  EXPECT_EQ(status_line(server.exchange("GET", "/api/v1/local/approvals")),
            "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(status_line(server.exchange("GET", "/api/v1/approvals")), "HTTP/1.1 404 Not Found")
      << "the device API is offered only with device sessions";

  // The third request of this client is refused, whatever it claims to forward for: the
  // loopback peer is no trusted proxy.
  std::string limited =
      server.exchange("GET", "/api/v1/local/approvals", proof + "X-Forwarded-For: 203.0.113.9\r\n");
  EXPECT_EQ(status_line(limited), "HTTP/1.1 429 Too Many Requests");
  EXPECT_EQ(body_of(limited), "too many requests\n");
  // OAuth routes are never limited.
  EXPECT_EQ(status_line(server.exchange("GET", "/.well-known/oauth-authorization-server")),
            "HTTP/1.1 200 OK");
}

}  // namespace
}  // namespace quillbox::mcp
