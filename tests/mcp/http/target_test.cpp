#include "mcp/http/target.hpp"

#include <gtest/gtest.h>

#include <string>

#include "mcp/http/request.hpp"
#include "mcp/http/side_routes.hpp"
#include "testing/test_clock.hpp"

namespace quillbox::mcp {
namespace {

std::string describe(const TargetOutcome& outcome) {
  if (auto* r = std::get_if<TargetRedirect>(&outcome)) return "redirect " + r->location;
  if (std::holds_alternative<TargetInvalid>(outcome)) return "invalid";
  return "route " + std::get<TargetRoute>(outcome).target;
}

TEST(NormalizeRequestTarget, CleansRedirectsAndDecodes) {
  struct Case {
    std::string target;
    std::string expected;
  };
  const Case cases[] = {
      {"/a/./b/../c", "redirect /a/c"},
      {"/a//b", "redirect /a/b"},
      {"/../x", "redirect /x"},
      {"/a/b/", "route /a/b/"},
      {"/", "route /"},
      {"/x?y=1", "route /x?y=1"},
      {"/x/../y?", "redirect /y?"},
      {"/a%2", "invalid"},
      {"/a%zz", "invalid"},
      {"/a%20b", "route /a b"},
      {"/a%2Fb", "route " + std::string(kUnroutableTarget)},
      {"/a%3Fb", "route " + std::string(kUnroutableTarget)},
      {"/x/../a%20b", "redirect /a%2520b"},
      {"/mcp?a=%zz", "route /mcp?a=%zz"},
      {"/%C3%A9", "route /\xc3\xa9"},
      {"/%FF", "route /\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(normalize_request_target(c.target)), c.expected) << c.target;
  }
}

TEST(ParseAuthority, HostsAndPorts) {
  struct Case {
    std::string text;
    std::optional<Authority> expected;
  };
  const Case cases[] = {
      {"VaultHost", Authority{"vaulthost", 443}},
      {"localhost:8421", Authority{"localhost", 8421}},
      {"127.0.0.1", Authority{"127.0.0.1", 443}},
      {"[::1]:8421", Authority{"::1", 8421}},
      {"[0:0:0:0:0:0:0:1]", Authority{"::1", 443}},
      {"[::1]:0", std::nullopt},
      {"a..b", std::nullopt},
      {"host.", std::nullopt},
      {"host:", std::nullopt},
      {"host:65536", std::nullopt},
      {"-a.com", std::nullopt},
      {"a_b", std::nullopt},
      {"user@host", std::nullopt},
      {"a:1:2", std::nullopt},
      {"[::1", std::nullopt},
      {"[127.0.0.1]", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_authority(c.text, 443), c.expected) << c.text;
  }
}

TEST(OriginAllowed, LoopbackForPlainAndSameAuthorityForTls) {
  struct Case {
    const char* origin;
    const char* host;
    bool tls;
    bool allowed;
  };
  const Case cases[] = {
      {"http://127.0.0.1:9999", "localhost:8421", false, true},
      {"", "localhost:8421", false, true},
      {"HTTPS://[::1]", "127.0.0.1:8421", false, true},
      {"http://evil.example", "localhost:8421", false, false},
      {"http://127.0.0.1", "vaulthost:8421", false, false},
      {"", "vaulthost", false, false},
      {"null", "localhost", false, false},
      {"ftp://localhost", "localhost", false, false},
      {"http://[::ffff:127.0.0.2]", "[::ffff:127.0.0.1]", false, true},
      {"https://vaulthost:443", "vaulthost", true, true},
      {"https://vaulthost", "VaultHost:443", true, true},
      {"HTTPS://vaulthost", "vaulthost", true, false},
      {"https://vaulthost:8443", "vaulthost", true, false},
      {"http://vaulthost", "vaulthost", true, false},
      {"", "vaulthost", true, true},
      {"", "bad host", true, false},
      {"  https://vaulthost  ", "vaulthost", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(origin_allowed(c.origin, c.host, c.tls), c.allowed)
        << c.origin << " / " << c.host << " tls=" << c.tls;
  }
}

HttpRequest request_for(std::string method, std::string target) {
  HttpRequest r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.version = "HTTP/1.1";
  return r;
}

TEST(SideRoutes, HealthMetricsAndMetadata) {
  SocketAddress local{*IpAddress::parse("127.0.0.1"), 8421};
  test::SteppingClock clock(1735787045);  // 2025-01-02T03:04:05Z

  auto health = handle_health_route(request_for("POST", "/health?x"), local, "", clock);
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body.view(),
            "{\"port\":8421,\"status\":\"healthy\",\"timestamp\":\"2025-01-02T03:04:05Z\","
            "\"version\":\"dev\"}\n");

  auto metrics = handle_health_route(request_for("GET", "/metrics"), local, "1.2.3", clock);
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->status, 501);
  EXPECT_EQ(metrics->body.view(), "metrics not compiled in (build with -tags metrics)\n");
  EXPECT_FALSE(handle_health_route(request_for("GET", "/healthz"), local, "", clock));

  SocketAddress v6{*IpAddress::parse("::1"), 8421};
  auto metadata = write_protected_resource_metadata(
      request_for("GET", "/.well-known/oauth-protected-resource"), v6, true);
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->body.view(),
            "{\"bearer_methods_supported\":[\"header\"],\"resource\":\"https://[::1]:8421/mcp\","
            "\"resource_name\":\"Orvanel Vault MCP Server\"}\n");
  // A server that also serves the OAuth routes names itself as the authorization server.
  auto with_oauth = write_protected_resource_metadata(
      request_for("GET", "/.well-known/oauth-protected-resource"), v6, true, true);
  ASSERT_TRUE(with_oauth);
  EXPECT_EQ(with_oauth->body.view(),
            "{\"authorization_servers\":[\"https://[::1]:8421\"],\"bearer_methods_supported\":"
            "[\"header\"],\"resource\":\"https://[::1]:8421/mcp\",\"resource_name\":\"Orvanel "
            "Vault MCP Server\"}\n");
  EXPECT_EQ(protected_resource_metadata_url(v6, true),
            "https://[::1]:8421/.well-known/oauth-protected-resource");
  auto put = write_protected_resource_metadata(
      request_for("PUT", "/.well-known/oauth-protected-resource"), local, false);
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 405);
  EXPECT_EQ(put->headers.front(), (std::pair<std::string, std::string>{"Allow", "GET, HEAD"}));
}

}  // namespace
}  // namespace quillbox::mcp
