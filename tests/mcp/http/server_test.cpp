// The HTTP server on 127.0.0.1 with an ephemeral port, real sockets and a fake tool runtime.
#include "mcp/http/server.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "mcp/http/socket.hpp"
#include "store/registries/token_registry.hpp"
#include "testing/fake_mcp_runtime.hpp"
#include "testing/http_testing.hpp"
#include "testing/testing.hpp"

namespace quillbox::mcp {
namespace {

using std::chrono::milliseconds;
using test::connect_loopback;
using test::peer_closed;
using test::read_http_answer;
using test::read_until_close;
using test::send_all;

constexpr std::string_view kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
constexpr std::string_view kPong = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n";
constexpr std::string_view kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})";
constexpr std::string_view kSlowCall =
    R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"health"}})";

// A runtime whose calls wait until released or cancelled, counting the calls under way.
class BlockingRuntime final : public McpRuntime {
 public:
  std::string runtime_label() const override { return "blocking"; }
  std::optional<ToolResult> authorize_with(std::string_view, const json::JsonValue&, bool,
                                           bool) override {
    return std::nullopt;
  }
  ToolCallOutcome call_with_cancel(std::string_view, const json::JsonValue&,
                                   const RequestContext& context) override {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ || context.cancelled(); });
    --waiting_;
    return ToolResult::success(context.cancelled() ? "cancelled" : "released");
  }
  bool wait_for_calls(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return waiting_ >= n; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Wakes waiters so they look at their context again.
  void poke() { changed_.notify_all(); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool released_ = false;
};

// Any agent is served; the agent "blocked" by a BlockingRuntime, "missing" not at all.
class AgentFactory final : public HttpAgentHandlerFactory {
 public:
  Result<std::shared_ptr<const SessionConfig>, std::string> build_agent_handler(
      std::string_view agent) override {
    if (agent == "missing") return unexpected("agent " + std::string(agent) + " not found");
    auto config = std::make_shared<SessionConfig>();
    if (agent.starts_with("blocked")) {
      config->runtime = blocking;
    } else {
      config->runtime = std::make_shared<test::FakeMcpRuntime>();
    }
    return std::shared_ptr<const SessionConfig>(std::move(config));
  }
  std::shared_ptr<BlockingRuntime> blocking = std::make_shared<BlockingRuntime>();
};

// Counts per peer address; admits limit requests in all.
class CountingLimiter final : public ClientRateLimiter {
 public:
  explicit CountingLimiter(std::uint64_t limit) : limit_(limit) {}
  std::string client_key(std::string_view peer_ip, std::string_view,
                         std::string_view) const override {
    return std::string(peer_ip);
  }
  bool check(std::string_view key, Instant) override {
    std::lock_guard lock(mutex_);
    return ++counts_[std::string(key)] <= limit_;
  }

 private:
  std::mutex mutex_;
  std::uint64_t limit_;
  std::map<std::string, std::uint64_t> counts_;
};

// A side route answering every path it claims.
class FixedRoute final : public HttpRoute {
 public:
  FixedRoute(Stage stage, std::string path, RouteAnswer answer)
      : stage_(stage), path_(std::move(path)), answer_(std::move(answer)) {}
  Stage stage() const override { return stage_; }
  bool claims(std::string_view path) const override { return path == path_; }
  Result<std::optional<RouteAnswer>, NetError> handle(const RouteRequest& request) override {
    EXPECT_TRUE(is_loopback_ip(request.peer.ip));
    if (auto* response = std::get_if<HttpResponse>(&answer_)) {
      return std::optional<RouteAnswer>(
          HttpResponse{response->status, response->headers, response->body.clone()});
    }
    return std::optional<RouteAnswer>(std::get<RouteRedirect>(answer_));
  }

 private:
  Stage stage_;
  std::string path_;
  RouteAnswer answer_;
};

store::TokenRecord token_record(std::string id, std::string_view secret, std::string agent) {
  store::TokenRecord r;
  r.id = std::move(id);
  r.hash = store::token_hash(secret);
  r.prefix = std::string(secret.substr(0, 4));
  r.agent_name = std::move(agent);
  r.created_at = "2024-01-01T00:00:00Z";
  r.allowed_tools = std::vector<std::string>{"*"};
  return r;
}

struct ServerConfig {
  bool tls = false;
  HttpServerOptions options{};
  HttpServerHooks hooks{};
  std::optional<std::string> legacy{};
};

class TestServer {
 public:
  explicit TestServer(ServerConfig config = {}) {
    store::TokenMap tokens;
    auto add = [&](store::TokenRecord r) { tokens.emplace(r.id, std::move(r)); };
    add(token_record("tok-a", "token-a", "a"));
    add(token_record("tok-any", "token-any", ""));
    add(token_record("tok-blocked", "token-blocked", ""));
    store::TokenRecord expired = token_record("tok-expired", "token-expired", "a");
    expired.expires_at = "2020-01-01T00:00:00Z";
    add(expired);
    store::TokenRecord revoked = token_record("tok-revoked", "token-revoked", "a");
    revoked.revoked = true;
    add(revoked);
    registry_ = (dir_ / "mcp-tokens.json").string();
    test::write_file(registry_, store::encode_token_registry(tokens));

    auto listener = bind_tcp_listener(SocketAddress{*IpAddress::parse("127.0.0.1"), 0});
    EXPECT_TRUE(listener);
    port_ = local_address(listener->get())->port;
    if (!config.hooks.handler_factory) config.hooks.handler_factory = factory_;
    HttpServerSettings settings;
    settings.version = "9.9.9";
    if (config.legacy)
      settings.legacy_bearer_token = SecretString(std::string_view(*config.legacy));
    std::optional<TlsServerConfig> tls;
    if (config.tls) {
      identity_ = test::make_self_signed_identity();
      auto made = make_tls_server_config(identity_.certificate_pem, identity_.key_pem);
      EXPECT_TRUE(made);
      tls = std::move(*made);
    }
    config_ = std::move(config);
    thread_ = std::thread([this, listener = std::move(*listener), settings = std::move(settings),
                           tls = std::move(tls)]() mutable {
      outcome_ = serve_mcp_http(std::move(listener), std::nullopt, registry_, settings,
                                std::move(tls), config_.hooks, config_.options, shutdown_);
    });
  }
  ~TestServer() { stop(); }

  void stop() {
    if (!thread_.joinable()) return;
    trigger_http_shutdown(*shutdown_);
    factory_->blocking->release();
    thread_.join();
    EXPECT_TRUE(outcome_) << outcome_.error().text();
  }

  std::uint16_t port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  const HttpShutdownHandle& shutdown() const { return shutdown_; }
  AgentFactory& factory() { return *factory_; }
  const test::TlsIdentity& identity() const { return identity_; }
  const std::string& registry() const { return registry_; }
  Result<void, NetError> join() {
    thread_.join();
    return std::move(outcome_);
  }

  // One request on a fresh connection; the raw answer.
  std::string exchange(std::string_view request) {
    UniqueFd fd = connect_loopback(port_);
    EXPECT_TRUE(fd);
    send_all(fd.get(), request);
    return read_http_answer(fd.get(), request.starts_with("HEAD"));
  }

 private:
  test::TempDir dir_;
  std::string registry_;
  std::uint16_t port_ = 0;
  ServerConfig config_;
  test::TlsIdentity identity_;
  std::shared_ptr<AgentFactory> factory_ = std::make_shared<AgentFactory>();
  HttpShutdownHandle shutdown_ = new_http_shutdown_state();
  Result<void, NetError> outcome_;
  std::thread thread_;
};

struct McpRequest {
  std::string host;
  std::optional<std::string> authorization = "Bearer token-a";
  std::optional<std::string> agent = "a";
  std::optional<std::string> origin{};
  std::string body = std::string(kPing);
  std::string extra{};

  std::string text() const {
    std::string out = "POST /mcp HTTP/1.1\r\nHost: " + host + "\r\n";
    if (authorization) out += "Authorization: " + *authorization + "\r\n";
    if (agent) out += "X-Orvanel-Agent: " + *agent + "\r\n";
    if (origin) out += "Origin: " + *origin + "\r\n";
    out += "Content-Type: application/json\r\nAccept: application/json, text/event-stream\r\n";
    out += extra;
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return out;
  }
};

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
std::string body_of(const std::string& answer) {
  std::size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}

TEST(McpHttpServer, AuthenticatesTheBearerAndItsAgent) {
  TestServer server(ServerConfig{.legacy = "legacy-secret"});
  struct Case {
    const char* name;
    std::optional<std::string> authorization;
    std::optional<std::string> agent;
    std::optional<std::string> origin;
    std::string status;
    std::string body;
  };
  const std::string ok = "HTTP/1.1 200 OK";
  const Case cases[] = {
      {"token and its agent", "Bearer token-a", "a", std::nullopt, ok, std::string(kPong)},
      {"no authorization and no agent", std::nullopt, std::nullopt, std::nullopt,
       "HTTP/1.1 401 Unauthorized", "unauthorized\n"},
      {"Bearer without a space", "Bearertoken-a", "a", std::nullopt, "HTTP/1.1 401 Unauthorized",
       "unauthorized\n"},
      {"lower-case scheme", "bearer token-a", "a", std::nullopt, "HTTP/1.1 401 Unauthorized",
       "unauthorized\n"},
      {"wrong token", "Bearer token-b", "a", std::nullopt, "HTTP/1.1 401 Unauthorized",
       "unauthorized\n"},
      {"expired token", "Bearer token-expired", "a", std::nullopt, "HTTP/1.1 401 Unauthorized",
       "unauthorized\n"},
      {"revoked token", "Bearer token-revoked", "a", std::nullopt, "HTTP/1.1 401 Unauthorized",
       "unauthorized\n"},
      {"missing agent header", "Bearer token-a", std::nullopt, std::nullopt,
       "HTTP/1.1 403 Forbidden", "forbidden: missing X-Orvanel-Agent header\n"},
      {"another agent", "Bearer token-a", "b", std::nullopt, "HTTP/1.1 403 Forbidden",
       "forbidden: token agent does not match X-Orvanel-Agent header\n"},
      {"token without agent", "Bearer token-any", "b", std::nullopt, ok, std::string(kPong)},
      {"legacy token", "Bearer legacy-secret", "c", std::nullopt, ok, std::string(kPong)},
      {"legacy token prefix", "Bearer legacy-secre", "c", std::nullopt, "HTTP/1.1 401 Unauthorized",
       "unauthorized\n"},
      {"unknown agent", "Bearer token-any", "missing", std::nullopt, "HTTP/1.1 403 Forbidden",
       "{\"error\":{\"message\":\"agent missing not found\",\"code\":-32603},\"jsonrpc\":\"2.0\","
       "\"id\":1}\n"},
      {"foreign origin before the token check", "Bearer nothing", "a", "http://evil.example",
       "HTTP/1.1 403 Forbidden",
       "{\"error\":{\"message\":\"invalid Origin header\",\"code\":-32600},\"jsonrpc\":\"2.0\"}\n"},
      {"loopback origin", "Bearer token-a", "a", "http://localhost:1", ok, std::string(kPong)},
  };
  for (const Case& c : cases) {
    McpRequest request{.host = server.host(),
                       .authorization = c.authorization,
                       .agent = c.agent,
                       .origin = c.origin};
    std::string answer = server.exchange(request.text());
    EXPECT_EQ(status_line(answer), c.status) << c.name;
    EXPECT_EQ(body_of(answer), c.body) << c.name;
  }
  EXPECT_EQ(server.exchange(McpRequest{.host = "vaulthost:1"}.text()).substr(0, 22),
            "HTTP/1.1 403 Forbidden");
  // A 401 tells a standard client where the protected-resource metadata is.
  std::string refused =
      server.exchange(McpRequest{.host = server.host(), .authorization = std::nullopt}.text());
  EXPECT_NE(refused.find("\r\nWWW-Authenticate: Bearer resource_metadata=\"http://" +
                         server.host() + "/.well-known/oauth-protected-resource\"\r\n"),
            std::string::npos)
      << refused;
}

TEST(McpHttpServer, AnswersByteForByteAndKeepsConnectionsAlive) {
  TestServer server;
  UniqueFd fd = connect_loopback(server.port());
  // Two requests in one write: both are answered on the kept-alive connection.
  std::string request = McpRequest{.host = server.host()}.text();
  send_all(fd.get(), request + request);
  std::string pong = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                     std::to_string(kPong.size()) + "\r\n\r\n" + std::string(kPong);
  EXPECT_EQ(read_http_answer(fd.get()), pong);
  EXPECT_EQ(read_http_answer(fd.get()), pong);
  send_all(fd.get(), "GET /health HTTP/1.1\r\nHost: x\r\nConnection: Keep-Alive, Close\r\n\r\n");
  std::string health = read_http_answer(fd.get());
  EXPECT_TRUE(health.starts_with("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"))
      << health;
  EXPECT_NE(health.find("Connection: close\r\n"), std::string::npos) << health;
  EXPECT_NE(health.find(",\"version\":\"9.9.9\"}\n"), std::string::npos) << health;
  EXPECT_TRUE(peer_closed(fd.get()));

  struct Case {
    const char* name;
    std::string request;
    std::string answer;  // the start of it
    bool closes;
  };
  const Case cases[] = {
      {"HTTP/1.0 without keep-alive", "GET /metrics HTTP/1.0\r\nHost: x\r\n\r\n",
       "HTTP/1.0 501 Not Implemented\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "Content-Length: 51\r\n\r\nmetrics not compiled in (build with -tags metrics)\n",
       true},
      {"HTTP/1.0 with keep-alive",
       "GET /nothing HTTP/1.0\r\nHost: x\r\nConnection: keep-alive\r\n\r\n",
       "HTTP/1.0 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "X-Content-Type-Options: nosniff\r\nContent-Length: 19\r\nConnection: keep-alive\r\n\r\n"
       "404 page not found\n",
       false},
      {"unclean path", "GET /a/../health HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 307 Temporary Redirect\r\nLocation: /health\r\n", false},
      {"bad escape", "GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "X-Content-Type-Options: nosniff\r\nContent-Length: 12\r\nConnection: close\r\n\r\n"
       "bad request\n",
       true},
      {"bad request line", "GET  / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n",
       true},
      {"oversized head", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large\r\n", true},
      {"oversized header block",
       "GET / HTTP/1.1\r\nHost: x\r\nA: " + std::string(9000, 'a') +
           "\r\nB: " + std::string(9000, 'b') + "\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large\r\n", true},
      {"oversized chunk trailers",
       "POST /mcp HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nT: " +
           std::string(9000, 't') + "\r\nU: " + std::string(9000, 'u') + "\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large\r\n", true},
      {"refused expectation", "POST /mcp HTTP/1.1\r\nHost: x\r\nExpect: soon\r\n\r\n",
       "HTTP/1.1 417 Expectation Failed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", true},
      {"oversized body off /mcp", "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: 67\r\n"
       "Connection: close\r\n\r\n"
       "{\"error\":{\"message\":\"invalid JSON\",\"code\":-32700},\"jsonrpc\":\"2.0\"}\n",
       true},
      {"oversized chunked body",
       "POST /mcp HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n100001\r\n" +
           std::string(0x100001, ' ') + "\r\n0\r\n\r\n",
       "HTTP/1.1 413 Request Entity Too Large\r\nContent-Type: application/json\r\n", true},
      {"OAuth path without OAuth", "GET /oauth/register HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\n", false},
      {"metadata", "HEAD /.well-known/oauth-protected-resource HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: ", false},
  };
  for (const Case& c : cases) {
    UniqueFd conn = connect_loopback(server.port());
    send_all(conn.get(), c.request);
    std::string answer = read_http_answer(conn.get(), c.request.starts_with("HEAD"));
    EXPECT_TRUE(answer.starts_with(c.answer)) << c.name << ":\n" << answer;
    if (c.closes) {
      EXPECT_TRUE(peer_closed(conn.get())) << c.name;
    } else {
      send_all(conn.get(), "GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_TRUE(read_http_answer(conn.get()).starts_with("HTTP/1.1 200 OK")) << c.name;
    }
  }
}

// Clients that send their request heads slowly (or not at all) hold a connection each until
// the header timeout, and health probes are still answered beside them.
TEST(McpHttpServer, SlowClientsStarveNoProbe) {
  TestServer server;
  std::vector<UniqueFd> slow;
  for (int i = 0; i < 16; ++i) {
    slow.push_back(connect_loopback(server.port()));
    send_all(slow.back().get(), "GET /hea");
  }
  for (int probe = 0; probe < 8; ++probe) {
    EXPECT_EQ(status_line(server.exchange("GET /health HTTP/1.1\r\nHost: x\r\n\r\n")),
              "HTTP/1.1 200 OK")
        << probe;
  }
}

TEST(McpHttpServer, RefusesAConnectionPastTheLimit) {
  TestServer server;
  std::vector<UniqueFd> held;
  for (std::size_t i = 0; i < kMaxHttpConnections; ++i) {
    held.push_back(connect_loopback(server.port()));
    send_all(held.back().get(), "GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(read_http_answer(held.back().get()).starts_with("HTTP/1.1 200 OK")) << i;
  }
  UniqueFd ninth = connect_loopback(server.port());
  EXPECT_EQ(read_until_close(ninth.get()),
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "X-Content-Type-Options: nosniff\r\nContent-Length: 12\r\nConnection: close\r\n\r\n"
            "server busy\n");

  held.pop_back();  // one connection ends; its slot comes back
  bool served = false;
  for (int attempt = 0; attempt < 100 && !served; ++attempt) {
    std::string answer = server.exchange("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    served = answer.starts_with("HTTP/1.1 200 OK");
    if (!served) std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_TRUE(served);
}

TEST(McpHttpServer, ClosesSilentAndSlowClientsAtTheHeaderDeadline) {
  ServerConfig config;
  config.options.read_header_timeout = core::ConfigDuration::from_nanos(200'000'000);
  config.options.idle_timeout = milliseconds(200);
  TestServer server(std::move(config));

  auto start = std::chrono::steady_clock::now();
  UniqueFd silent = connect_loopback(server.port());
  EXPECT_EQ(read_until_close(silent.get()), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

  // One byte every 50 ms: the deadline counts from the start of the request, not each byte.
  UniqueFd trickle = connect_loopback(server.port());
  std::string request = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
  bool cut = false;
  for (char c : request) {
    if (!send_all(trickle.get(), std::string_view(&c, 1))) {
      cut = true;
      break;
    }
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_TRUE(cut || read_until_close(trickle.get()).empty());

  // A kept-alive connection is closed after the idle timeout.
  UniqueFd idle = connect_loopback(server.port());
  send_all(idle.get(), request);
  EXPECT_TRUE(read_http_answer(idle.get()).starts_with("HTTP/1.1 200 OK"));
  EXPECT_TRUE(peer_closed(idle.get()));
}

TEST(McpHttpServer, RoutesOfLaterSubsystemsAndTheRateLimit) {
  ServerConfig config;
  config.options.rate_limit = 2;
  std::atomic<std::uint64_t> built_limit{0};
  config.hooks.rate_limiter_factory = [&](std::uint64_t limit, std::chrono::seconds window,
                                          const std::vector<std::string>&, Instant) {
    EXPECT_EQ(window, std::chrono::seconds(60));
    built_limit = limit;
    return std::make_shared<CountingLimiter>(limit);
  };
  config.hooks.route_factory =
      [](const HttpRouteSetup& setup) -> Result<std::vector<std::shared_ptr<HttpRoute>>, NetError> {
    EXPECT_FALSE(setup.token_directory.empty());
    return std::vector<std::shared_ptr<HttpRoute>>{std::make_shared<FixedRoute>(
        HttpRoute::Stage::kOpen, "/oauth/register", RouteRedirect{"https://example/cb"})};
  };
  config.hooks.routes.push_back(std::make_shared<FixedRoute>(
      HttpRoute::Stage::kLimited, "/api/v1/local/approvals",
      HttpResponse::text(200, {{"Content-Type", "application/json"}}, "[]")));
  TestServer server(std::move(config));

  // Open routes are never limited.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(server.exchange("GET /oauth/register?x=1 HTTP/1.1\r\nHost: x\r\n\r\n"),
              "HTTP/1.1 302 Found\r\nLocation: https://example/cb\r\nContent-Length: 0\r\n\r\n");
  }
  EXPECT_EQ(body_of(server.exchange("GET /api/v1/local/approvals HTTP/1.1\r\nHost: x\r\n\r\n")),
            "[]");
  EXPECT_EQ(status_line(server.exchange(McpRequest{.host = server.host()}.text())),
            "HTTP/1.1 200 OK");
  // The third limited request of this client is refused before any credential is looked at.
  EXPECT_EQ(
      server.exchange(McpRequest{.host = server.host(), .authorization = std::nullopt}.text()),
      "HTTP/1.1 429 Too Many Requests\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "X-Content-Type-Options: nosniff\r\nContent-Length: 18\r\n\r\ntoo many requests\n");
  EXPECT_EQ(status_line(server.exchange("GET /health HTTP/1.1\r\nHost: x\r\n\r\n")),
            "HTTP/1.1 200 OK");
  EXPECT_EQ(built_limit, 2u);
}

TEST(McpHttpServer, CapsAgentHandlersAndSessions) {
  TestServer server;
  UniqueFd fd = connect_loopback(server.port());
  auto ask = [&](std::string token, std::string agent) {
    send_all(fd.get(), McpRequest{.host = server.host(),
                                  .authorization = "Bearer " + token,
                                  .agent = std::move(agent)}
                           .text());
    return read_http_answer(fd.get());
  };
  // Agents a0..a255 with one token: 256 handlers and 256 sessions.
  for (std::size_t i = 0; i < kMaxAgentHandlers; ++i) {
    ASSERT_EQ(status_line(ask("token-any", "a" + std::to_string(i))), "HTTP/1.1 200 OK") << i;
  }
  EXPECT_EQ(body_of(ask("token-any", "one-more")), "too many MCP agent handlers\n");
  EXPECT_EQ(body_of(ask("token-blocked", "a0")), "too many MCP sessions\n");
  EXPECT_EQ(status_line(ask("token-any", "a7")), "HTTP/1.1 200 OK");
}

std::string initialize_and_call(TestServer& server, int fd, std::string agent) {
  McpRequest init{.host = server.host(),
                  .authorization = "Bearer token-blocked",
                  .agent = agent,
                  .body = std::string(kInitialize)};
  send_all(fd, init.text());
  std::string answer = read_http_answer(fd);
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK") << answer;
  McpRequest call = init;
  call.body = std::string(kSlowCall);
  send_all(fd, call.text());
  return agent;
}

TEST(McpHttpServer, SeventhConcurrentMcpRequestIsBusyWithAgentServices) {
  ServerConfig config;
  config.hooks.agent_services = true;
  TestServer server(std::move(config));
  std::vector<UniqueFd> busy;
  for (std::size_t i = 0; i < kMaxMcpInProgress; ++i) {
    busy.push_back(connect_loopback(server.port()));
    initialize_and_call(server, busy.back().get(), "blocked-" + std::to_string(i));
  }
  ASSERT_TRUE(server.factory().blocking->wait_for_calls(static_cast<int>(kMaxMcpInProgress)));
  std::string refused =
      server.exchange(McpRequest{.host = server.host(), .authorization = std::nullopt}.text());
  EXPECT_EQ(refused,
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "X-Content-Type-Options: nosniff\r\nContent-Length: 12\r\nConnection: close\r\n\r\n"
            "server busy\n");
  server.factory().blocking->release();
  for (UniqueFd& fd : busy) {
    std::string answer = read_http_answer(fd.get());
    EXPECT_NE(answer.find("released"), std::string::npos) << answer;
  }
}

TEST(McpHttpServer, DrainClosesIdleConnectionsAndFinishesBusyOnes) {
  TestServer server;
  UniqueFd idle = connect_loopback(server.port());
  send_all(idle.get(), "GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(read_http_answer(idle.get()).starts_with("HTTP/1.1 200 OK"));
  UniqueFd busy = connect_loopback(server.port());
  initialize_and_call(server, busy.get(), "blocked");
  ASSERT_TRUE(server.factory().blocking->wait_for_calls(1));

  std::thread drainer([&] {
    auto drained = drain_http_connections(*server.shutdown(), std::chrono::seconds(10));
    EXPECT_TRUE(drained && *drained);
  });
  EXPECT_TRUE(peer_closed(idle.get()));
  // The drain raised the server's cancel flag: the call sees it and its answer is the last.
  server.factory().blocking->poke();
  std::string answer = read_http_answer(busy.get());
  EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("cancelled"), std::string::npos) << answer;
  EXPECT_TRUE(peer_closed(busy.get()));
  drainer.join();
  EXPECT_TRUE(server.join());
  // Nothing is accepted any more.
  UniqueFd late = connect_loopback(server.port());
  EXPECT_FALSE(late);
}

TEST(McpHttpServer, ServesTlsWithAThrowawayCertificate) {
  TestServer server(ServerConfig{.tls = true});
  CaCertificate ca{CaCertificate::Encoding::kPem, server.identity().certificate_pem};
  auto client = make_tls_client_config(std::span(&ca, 1));
  ASSERT_TRUE(client) << client.error().text();

  auto stream = make_tls_client_stream(connect_loopback(server.port()), *client, "localhost");
  ASSERT_TRUE(stream);
  HttpConnection conn(std::move(*stream));
  ASSERT_TRUE(conn.set_read_timeout(std::chrono::seconds(5)));
  ASSERT_TRUE(conn.set_write_timeout(std::chrono::seconds(5)));
  std::string host = "localhost:" + std::to_string(server.port());
  McpRequest request{.host = host, .origin = "https://" + host};
  ASSERT_TRUE(conn.write_all(
      "GET /.well-known/oauth-protected-resource HTTP/1.1\r\nHost: x\r\n\r\n" + request.text()));
  std::string received;
  std::array<std::uint8_t, 4096> buffer{};
  while (received.find(kPong) == std::string::npos) {
    auto n = conn.read_some(buffer);
    ASSERT_TRUE(n && *n > 0) << received;
    received.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
  EXPECT_NE(
      received.find("\"resource\":\"https://127.0.0.1:" + std::to_string(server.port()) + "/mcp\""),
      std::string::npos);

  // A foreign origin over TLS, and a client that does not trust the certificate.
  auto refused = make_tls_client_stream(connect_loopback(server.port()), *client, "localhost");
  ASSERT_TRUE(refused);
  HttpConnection other(std::move(*refused));
  ASSERT_TRUE(other.set_read_timeout(std::chrono::seconds(5)));
  request.origin = "https://elsewhere:1";
  ASSERT_TRUE(other.write_all(request.text()));
  auto n = other.read_some(buffer);
  ASSERT_TRUE(n);
  EXPECT_TRUE(as_text(std::span(buffer).first(*n)).starts_with("HTTP/1.1 403 Forbidden"));

  auto system_roots = make_tls_client_config({});
  ASSERT_TRUE(system_roots);
  auto untrusted =
      make_tls_client_stream(connect_loopback(server.port()), *system_roots, "localhost");
  ASSERT_TRUE(untrusted);
  HttpConnection distrustful(std::move(*untrusted));
  ASSERT_TRUE(distrustful.set_write_timeout(std::chrono::seconds(5)));
  EXPECT_FALSE(distrustful.write_all("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));

  // Plain HTTP on the TLS port gets no answer.
  EXPECT_EQ(server.exchange("GET /health HTTP/1.1\r\nHost: x\r\n\r\n").find("HTTP/1.1 200"),
            std::string::npos);
}

TEST(McpHttpServer, RefusesUnsafeStarts) {
  test::TempDir dir;
  std::string registry = (dir / "mcp-tokens.json").string();
  test::write_file(registry, "{}");
  auto factory = std::make_shared<AgentFactory>();
  HttpServerHooks hooks{.handler_factory = factory};
  auto start = [&](const char* bind, std::optional<UniqueFd> companion, HttpServerOptions options,
                   const std::string& path) {
    auto listener = bind_tcp_listener(SocketAddress{*IpAddress::parse(bind), 0});
    EXPECT_TRUE(listener);
    return serve_mcp_http(std::move(*listener), std::move(companion), path, {}, std::nullopt, hooks,
                          options, new_http_shutdown_state());
  };
  HttpServerOptions too_long;
  too_long.write_timeout = core::ConfigDuration{9223372036, 854775808};
  HttpServerOptions longest;
  longest.write_timeout = core::ConfigDuration{9223372036, 854775807};

  struct Case {
    const char* name;
    Result<void, NetError> outcome;
    NetErrorKind kind;
    std::string text;
  };
  Case cases[] = {
      {"wildcard", start("0.0.0.0", std::nullopt, {}, registry), NetErrorKind::kPermissionDenied,
       std::string(kWildcardBindText)},
      {"timeout past Go's range", start("127.0.0.1", std::nullopt, too_long, registry),
       NetErrorKind::kInvalidInput, std::string(kTimeoutRangeText)},
      {"companion off loopback",
       start("127.0.0.1", *bind_tcp_listener(SocketAddress{*IpAddress::parse("0.0.0.0"), 0}), {},
             registry),
       NetErrorKind::kInvalidInput, std::string(kCompanionText)},
      {"no token registry", start("127.0.0.1", std::nullopt, {}, (dir / "none.json").string()),
       NetErrorKind::kNotFound, "No such file or directory (os error 2)"},
  };
  for (Case& c : cases) {
    ASSERT_FALSE(c.outcome) << c.name;
    EXPECT_EQ(c.outcome.error().kind, c.kind) << c.name;
    EXPECT_EQ(c.outcome.error().text(), c.text) << c.name;
  }

  // The longest timeout is accepted: the server runs until it is stopped.
  auto listener = bind_tcp_listener(SocketAddress{*IpAddress::parse("127.0.0.2"), 0});
  ASSERT_TRUE(listener);
  HttpShutdownHandle state = new_http_shutdown_state();
  trigger_http_shutdown(*state);
  EXPECT_TRUE(serve_mcp_http(std::move(*listener), std::nullopt, registry, {}, std::nullopt, hooks,
                             longest, state));
}

}  // namespace
}  // namespace quillbox::mcp
