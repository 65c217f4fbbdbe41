// Outbound requests against a DNS server and HTTP servers on loopback, plain and TLS.
#include "mcp/http/upstream.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "mcp/http/connection.hpp"
#include "mcp/http/upstream_address.hpp"
#include "testing/fake_dns_server.hpp"
#include "testing/http_testing.hpp"
#include "testing/scripted_http_server.hpp"

namespace quillbox::mcp {
namespace {

using test::FakeDnsServer;
using test::ScriptedServer;

using std::chrono::milliseconds;

IpAddress ip(std::string_view text) { return *IpAddress::parse(text); }
SocketAddress loopback(std::uint16_t port) { return SocketAddress{ip("127.0.0.1"), port}; }

TEST(UpstreamAddress, BlockedNamesAndPrivateAddresses) {
  struct NameCase {
    const char* host;
    bool blocked;
  };
  const NameCase names[] = {{"localhost", true},
                            {"LOCALHOST.", true},
                            {"localhost.localdomain", true},
                            {"a.localhost", true},
                            {"printer.local", true},
                            {"example.com", false},
                            {"local", false},
                            {"", false}};
  for (const NameCase& c : names) EXPECT_EQ(is_blocked_upstream_host(c.host), c.blocked) << c.host;

  struct IpCase {
    const char* ip;
    bool private_ip;
  };
  const IpCase ips[] = {
      {"10.1.2.3", true},     {"127.0.0.1", true},       {"172.16.0.1", true},
      {"172.32.0.1", false},  {"192.168.1.1", true},     {"169.254.1.1", true},
      {"224.0.0.1", true},    {"0.0.0.0", true},         {"255.255.255.255", true},
      {"8.8.8.8", false},     {"0.0.0.1", false},        {"::1", true},
      {"::", true},           {"fd00::1", true},         {"fe80::1", true},
      {"ff02::1", true},      {"::ffff:10.0.0.1", true}, {"::ffff:8.8.8.8", false},
      {"2001:db8::1", false},
  };
  for (const IpCase& c : ips) EXPECT_EQ(is_private_upstream_ip(ip(c.ip)), c.private_ip) << c.ip;
}

TEST(UpstreamAddress, AddressSetChecks) {
  std::vector<SocketAddress> public32;
  for (int i = 0; i < 32; ++i) {
    public32.push_back(
        SocketAddress{IpAddress::v4_from({8, 8, 8, static_cast<std::uint8_t>(i)}), 443});
  }
  std::vector<SocketAddress> public33 = public32;
  public33.push_back(public32.front());
  std::vector<SocketAddress> mixed = {SocketAddress{ip("8.8.8.8"), 443},
                                      SocketAddress{ip("10.0.0.1"), 443}};
  struct Case {
    const char* name;
    std::string host;
    std::vector<SocketAddress> addresses;
    bool allow_private;
    std::string error;
  };
  const Case cases[] = {
      {"none", "a.example", {}, true, std::string(kInvalidAddressSet)},
      {"32 public", "a.example", public32, false, ""},
      {"33", "a.example", public33, true, std::string(kInvalidAddressSet)},
      {"one private among public", "a.example", mixed, false, std::string(kBlockedUpstream)},
      {"private allowed", "a.example", mixed, true, ""},
      {"blocked name", "db.local", public32, false, std::string(kBlockedUpstream)},
  };
  for (const Case& c : cases) {
    auto checked = check_upstream_address(c.host, c.addresses, c.allow_private);
    EXPECT_EQ(checked ? "" : checked.error(), c.error) << c.name;
  }
}

TEST(ResolveUpstreamHost, VetsNamesAndAnswers) {
  FakeDnsServer dns;
  std::vector<IpAddress> forty;
  for (int i = 0; i < 40; ++i)
    forty.push_back(IpAddress::v4_from({8, 8, 4, static_cast<std::uint8_t>(i)}));
  std::vector<IpAddress> thirty_two(forty.begin(), forty.begin() + 32);
  dns.add("many.example", forty);
  dns.add("enough.example", thirty_two);
  dns.add("mixed.example", {ip("8.8.8.8"), ip("192.168.0.10")});
  dns.add("dual.example", {ip("8.8.8.8"), ip("2001:db8::8")});
  dns.add("inner.example", {ip("10.1.1.1")});

  struct Case {
    const char* host;
    bool allow_private;
    std::string error;
    std::size_t count;
    bool asks_dns;
  };
  const Case cases[] = {
      {"localhost", false, std::string(kBlockedUpstream), 0, false},
      {"printer.local", false, std::string(kBlockedUpstream), 0, false},
      {"127.0.0.1", false, std::string(kBlockedUpstream), 0, false},
      {"127.0.0.1", true, "", 1, false},
      {"::1", true, "", 1, false},
      {"many.example", true, std::string(kInvalidAddressSet), 0, true},
      {"enough.example", false, "", 32, true},
      {"mixed.example", false, std::string(kBlockedUpstream), 0, true},
      {"inner.example", true, "", 1, true},
      {"dual.example", false, "", 2, true},
      {"unknown.example", false, "cannot resolve upstream host", 0, true},
  };
  for (const Case& c : cases) {
    int before = dns.queries();
    auto found = resolve_upstream_host(c.host, 443, dns.address(), c.allow_private,
                                       RequestContext::root(), "/nonexistent/resolv.conf");
    EXPECT_EQ(found ? "" : found.error(), c.error) << c.host;
    if (found) {
      EXPECT_EQ(found->size(), c.count) << c.host;
      EXPECT_EQ(found->front().port, 443) << c.host;
    }
    EXPECT_EQ(dns.queries() > before, c.asks_dns) << c.host;
  }
}

TEST(ResolveUpstreamHost, ConfigurationContextAndSilence) {
  FakeDnsServer dns;
  // No server given and no readable system configuration.
  auto unconfigured = resolve_upstream_host("a.example", 443, std::nullopt, false,
                                            RequestContext::root(), "/nonexistent/resolv.conf");
  EXPECT_EQ(unconfigured.error(), kCannotConfigureDns);

  RequestContext cancelled = RequestContext::root();
  cancelled.cancel();
  EXPECT_EQ(resolve_upstream_host("a.example", 443, dns.address(), false, cancelled).error(),
            kUpstreamCancelled);

  // A server that never answers: the caller's deadline ends the lookup.
  RequestContext soon = derive_request_deadline(RequestContext::root(), {0, 100'000'000});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(resolve_upstream_host("slow.example", 443, dns.address(), false, soon).error(),
            kUpstreamTimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

  RequestContext flagged = RequestContext::root();
  std::thread canceller([&] {
    std::this_thread::sleep_for(milliseconds(50));
    flagged.cancel();
  });
  EXPECT_EQ(resolve_upstream_host("slow.example", 443, dns.address(), false, flagged).error(),
            kUpstreamCancelled);
  canceller.join();
}

TEST(ParseResolverConfig, ServersSearchAndOptions) {
  ResolverConfig config = parse_resolver_config(
      "# comment\nnameserver 192.0.2.1\nnameserver ::1\nnameserver bogus\nsearch a.example "
      "b.example\noptions ndots:2 timeout:3 attempts:4\n");
  ASSERT_EQ(config.servers.size(), 2u);
  EXPECT_EQ(config.servers[0].text(), "192.0.2.1:53");
  EXPECT_EQ(config.servers[1].text(), "[::1]:53");
  EXPECT_EQ(config.search, (std::vector<std::string>{"a.example", "b.example"}));
  EXPECT_EQ(config.ndots, 2u);
  EXPECT_EQ(config.attempt_timeout, std::chrono::seconds(3));
  EXPECT_EQ(config.attempts, 4u);
  EXPECT_EQ(parse_resolver_config("").servers.front().text(), "127.0.0.1:53");
}

UpstreamRequest request_to(const ScriptedServer& server, bool tls = false) {
  UpstreamRequest r;
  r.method = "GET";
  r.host = tls ? "localhost" : "127.0.0.1";
  r.url = std::string(tls ? "https://" : "http://") + r.host + ":" + std::to_string(server.port()) +
          "/v1/items?q=a b#frag";
  r.addresses = {loopback(server.port())};
  r.allow_private = true;
  r.timeout = std::chrono::seconds(5);
  r.context = derive_request_deadline(RequestContext::root(), {10, 0});
  if (tls) r.ca_certificates = {{CaCertificate::Encoding::kPem, server.certificate()}};
  return r;
}

std::string body_text(const UpstreamResponse& r) { return std::string(as_text(r.body.span())); }

TEST(SendUpstreamRequest, SendsTheRequestAndReadsTheAnswer) {
  ScriptedServer server(
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Twice: 1\r\n"
      "x-twice: 2\r\nContent-Length: 5\r\n\r\nhello");
  UpstreamRequest request = request_to(server);
  request.method = "POST";
  request.headers.emplace_back("Authorization", SecretString(std::string_view("Bearer k")));
  request.headers.emplace_back("Content-Length", SecretString(std::string_view("999")));
  request.body = SecretBytes(as_bytes(std::string_view("{\"a\":1}")));
  auto response = send_upstream_request(request);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(body_text(*response), "hello");
  EXPECT_EQ(response->headers,
            (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "text/plain"},
                                                              {"X-Twice", "1"},
                                                              {"x-twice", "2"},
                                                              {"Content-Length", "5"}}));
  EXPECT_EQ(server.request(),
            "POST /v1/items?q=a%20b HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                "\r\nAuthorization: Bearer k\r\nAccept: */*\r\nContent-Length: 7\r\n\r\n{\"a\":1}");
}

TEST(SendUpstreamRequest, AnswersAndLimits) {
  std::string big(1'000'000, 'x');
  std::string header = "X-Pad: ";
  // Two headers whose lines count name + value + 4: 65,536 in all passes, one byte more fails.
  auto padded = [&](std::size_t total) {
    std::string first = "Content-Length: 0";
    std::size_t used = std::string("Content-Length").size() + 1 + 4;
    std::string pad(total - used - std::string("X-Pad").size() - 4, 'p');
    return "HTTP/1.1 204 No Content\r\n" + first + "\r\n" + header + pad + "\r\n\r\n";
  };
  struct Case {
    const char* name;
    std::string answer;
    std::uint64_t limit;
    std::string error;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"redirect not followed",
       "HTTP/1.1 302 Found\r\nLocation: https://elsewhere/\r\n"
       "Content-Length: 0\r\n\r\n",
       100, "", 302, ""},
      {"body over the limit", "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + big, 100, "",
       200, std::string(101, 'x')},
      {"body at the limit", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + big.substr(0, 100),
       100, "", 200, std::string(100, 'x')},
      {"chunked body",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n"
       "0\r\n\r\n",
       100, "", 200, "abcde"},
      {"chunked over the limit",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "10\r\n0123456789abcdef\r\n0\r\n\r\n",
       4, "", 200, "01234"},
      {"body to the end", "HTTP/1.0 200 OK\r\n\r\nuntil close", 100, "", 200, "until close"},
      {"interim answer skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\n"
       "Content-Length: 2\r\n\r\nok",
       100, "", 201, "ok"},
      {"headers of 65536", padded(65536), 100, "", 204, ""},
      {"headers of 65537", padded(65537), 100, std::string(kUpstreamHeadersTooLarge), 0, ""},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", 100, std::string(kUpstreamFailed), 0, ""},
      {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 100,
       std::string(kUpstreamFailed), 0, ""},
      {"lengths that disagree",
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 100,
       std::string(kUpstreamFailed), 0, ""},
  };
  for (const Case& c : cases) {
    ScriptedServer server(c.answer);
    UpstreamRequest request = request_to(server);
    request.response_limit = c.limit;
    auto response = send_upstream_request(request);
    if (!c.error.empty()) {
      ASSERT_FALSE(response) << c.name;
      EXPECT_EQ(response.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(response) << c.name << ": " << response.error();
    EXPECT_EQ(response->status, c.status) << c.name;
    EXPECT_EQ(body_text(*response), c.body) << c.name;
  }
}

TEST(SendUpstreamRequest, RefusalsBeforeSending) {
  ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  struct Case {
    const char* name;
    std::function<void(UpstreamRequest&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"method with a space", [](UpstreamRequest& r) { r.method = "G ET"; },
       std::string(kInvalidRequestMethod)},
      {"private target", [](UpstreamRequest& r) { r.allow_private = false; },
       std::string(kBlockedUpstream)},
      {"no port for the scheme",
       [](UpstreamRequest& r) {
         r.url = "ftp://example.com/";
         r.host = "example.com";
         r.addresses.clear();
       },
       std::string(kInvalidTemplateUrl)},
      {"header with a line break",
       [](UpstreamRequest& r) {
         r.headers.emplace_back("X-A", SecretString(std::string_view("a\r\nInjected: 1")));
       },
       std::string(kUpstreamFailed)},
      {"cancelled", [](UpstreamRequest& r) { r.context.cancel(); },
       std::string(kUpstreamCancelled)},
  };
  for (const Case& c : cases) {
    UpstreamRequest request = request_to(server);
    c.change(request);
    auto response = send_upstream_request(request);
    ASSERT_FALSE(response) << c.name;
    EXPECT_EQ(response.error(), c.error) << c.name;
  }
  EXPECT_EQ(server.connections(), 0);
}

TEST(SendUpstreamRequest, CancelWhileTheBodyIsReadEndsAtOnce) {
  // Promises a long body and sends only part of it, then waits.
  ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nabc", false, true);
  UpstreamRequest request = request_to(server);
  std::thread canceller([&] {
    std::this_thread::sleep_for(milliseconds(100));
    request.context.cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto response = send_upstream_request(request);
  auto took = std::chrono::steady_clock::now() - start;
  canceller.join();
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), kUpstreamCancelled);
  EXPECT_LT(took, std::chrono::seconds(1));

  UpstreamRequest due = request_to(server);
  due.context = derive_request_deadline(RequestContext::root(), {0, 100'000'000});
  EXPECT_EQ(send_upstream_request(due).error(), kUpstreamTimedOut);
}

TEST(SendUpstreamRequest, TlsVerifiesAgainstTheGivenAuthorities) {
  ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecret", /*tls=*/true);
  auto response = send_upstream_request(request_to(server, /*tls=*/true));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(body_text(*response), "secret");
  EXPECT_TRUE(server.request().starts_with("GET /v1/items?q=a%20b HTTP/1.1\r\nHost: localhost:"));

  // Another authority than the server's issuer, and the system's roots: both refuse it.
  UpstreamRequest other = request_to(server, true);
  other.ca_certificates = {
      {CaCertificate::Encoding::kPem, test::make_self_signed_identity().certificate_pem}};
  EXPECT_EQ(send_upstream_request(other).error(), kUpstreamFailed);
  UpstreamRequest system = request_to(server, true);
  system.ca_certificates.clear();
  EXPECT_EQ(send_upstream_request(system).error(), kUpstreamFailed);

  UpstreamRequest garbage = request_to(server, true);
  garbage.ca_certificates = {{CaCertificate::Encoding::kDer, "not a certificate"}};
  EXPECT_EQ(send_upstream_request(garbage).error(), kCannotConfigureConnection);
}

TEST(ConnectUpstream, TriesAddressesInOrder) {
  auto closed = bind_tcp_listener(loopback(0));
  std::uint16_t dead_port = local_address(closed->get())->port;
  closed->reset();
  ScriptedServer live("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  std::vector<SocketAddress> addresses = {loopback(dead_port), loopback(live.port())};
  auto connected = connect_upstream(addresses, RequestContext::root());
  ASSERT_TRUE(connected) << connected.error();
  EXPECT_EQ(peer_address(connected->get())->port, live.port());
  EXPECT_EQ(connect_upstream(std::span(addresses).first(1), RequestContext::root()).error(),
            kCannotReachUpstream);
  EXPECT_EQ(connect_upstream({}, RequestContext::root()).error(), kCannotReachUpstream);
}

}  // namespace
}  // namespace quillbox::mcp
