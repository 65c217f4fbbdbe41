// The checks of templated outbound requests, and requests sent to a local HTTPS server.
#include "mcp/api/upstream_policy.hpp"

#include <gtest/gtest.h>

#include "testing/scripted_http_server.hpp"

namespace quillbox::mcp {
namespace {

TEST(ValidateTemplateUrl, RulesInOrder) {
  struct Case {
    std::string base;
    std::string endpoint;
    bool allow_private;
    std::string_view result;  // an error, or "ok:" and the pinned addresses
  };
  const Case cases[] = {
      {"https://api.example.com/", "/v1/x?q=%20", false, "ok:"},
      {"https://h.example/api", "/a%2Fb", false, "invalid endpoint path"},
      {"HTTPS://h.example", "/x", false, "only HTTP and HTTPS template URLs are supported"},
      {"https://u@h.example", "/x", false, "invalid template URL"},
      {"https://h.example ", "/x", false,
       "only plain HTTP loopback template URLs are supported by this broker slice"},
      {"https://h.example/a/../b", "/x", false, "invalid template URL"},
      {"https://h.example", "x", false, "invalid endpoint"},
      {"https://h.example", "/a b", false, "invalid endpoint"},
      {"https://h.example", "/a#b", false, "invalid endpoint"},
      {"https://h.example", "/a/./b", false, "invalid endpoint path"},
      {"http://localhost:8080", "/x", true, "ok:127.0.0.1:8080 [::1]:8080"},
      {"http://localhost:8080", "/x", false, "blocked private or local upstream host"},
      {"http://api.example.com", "/x", true, "plain HTTP is restricted to loopback targets"},
      {"http://[::ffff:127.0.0.2]", "/x", true, "ok:[::ffff:127.0.0.2]:80"},
      {"https://10.1.2.3", "/x", false, "blocked private or local upstream host"},
      {"https://10.1.2.3", "/x", true, "ok:10.1.2.3:443"},
      {"https://[::ffff:192.168.1.1]", "/x", false, "blocked private or local upstream host"},
      {"https://[::ffff:8.8.8.8]", "/x", false, "ok:[::ffff:8.8.8.8]:443"},
      {"https://100.64.0.1", "/x", false, "ok:100.64.0.1:443"},
      {"https://printer.local.", "/x", false, "blocked private or local upstream host"},
      {"https://local", "/x", false, "ok:"},
      {"https://b\xC3\xBC"
       "cher.example",
       "/x", false, "ok:"},
      {"https://dr\xC3\xBC"
       "cker.LOCAL",
       "/x", false, "blocked private or local upstream host"},
      {"https://\xE2\x80\x8D.example", "/x", false, "invalid template URL"},
      {"https://LOCALHOST:9", "/x", true, "ok:127.0.0.1:9 [::1]:9"},
      {"https://h.example", "/" + std::string(16384 - 17, 'a'), false, "request headers too large"},
  };
  for (const Case& c : cases) {
    auto v = validate_template_url(c.base, c.endpoint, c.allow_private);
    std::string got;
    if (v) {
      got = "ok:";
      for (const SocketAddress& a : v->pinned_addresses) {
        got += (got == "ok:" ? "" : " ") + a.text();
      }
    } else {
      got = v.error();
    }
    EXPECT_EQ(got, c.result) << c.base << " " << c.endpoint.substr(0, 20);
  }
  auto v = validate_template_url("https://API.Example.com/base/", "/x?y", false);
  EXPECT_EQ(v->host, "api.example.com");
  EXPECT_EQ(v->endpoint_path, "/x");
  EXPECT_EQ(v->url.serialize(), "https://api.example.com/base/x?y");
  auto unicode = validate_template_url(
      "https://B\xC3\x9C"
      "CHER.example:8443/",
      "/x", false);
  EXPECT_EQ(unicode->host, "xn--bcher-kva.example");
  EXPECT_EQ(unicode->url.serialize(), "https://xn--bcher-kva.example:8443/x");
}

TEST(EndpointMatches, PrefixAndSegmentPatterns) {
  struct Case {
    std::string_view pattern;
    std::string_view path;
    bool match;
  };
  const Case cases[] = {
      {"/*", "/anything/at/all", true}, {"/items/*", "/items/a", true},
      {"/items/*", "/items/a/b", true}, {"/items/*", "/items", false},
      {"/items/*", "/itemsx", false},   {"/items/*/*", "/items/a", true},
      {"/a/*/c", "/a/b/c", true},       {"/a/*/c", "/a/c", false},
      {"/a/*/c", "/a//c", true},        {"/user", "/user", true},
      {"/user", "/User", false},        {"/user", "/user/", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(endpoint_matches(c.pattern, c.path), c.match) << c.pattern << " " << c.path;
  }
}

TEST(CheckEndpointPolicy, TemplateRules) {
  ApiTemplateDefinition t{.base_url = "https://api.example.com",
                          .allowed_endpoints = {"/v1/*"},
                          .allowed_methods = {"get", "POST"}};
  struct Case {
    std::map<std::string, std::string> headers;
    std::string_view method;
    std::string_view endpoint;
    std::string_view error;  // empty: passes
  };
  const Case cases[] = {
      {{}, "GET", "/v1/x", ""},
      {{}, "GET", "/v2/x", "endpoint not allowed by template"},
      {{}, "DELETE", "/v1/x", "method not allowed by template"},
      {{{"X-A", "1"}, {"x-a", "2"}}, "GET", "/v1/x", "duplicate request header"},
      {{{"Content-Length", "1"}}, "GET", "/v1/x", "request header is controlled by the broker"},
      {{{"Bad Name", "1"}}, "GET", "/v1/x", "invalid request header"},
      {{{"X-A", "a\nb"}}, "GET", "/v1/x", "invalid request header"},
      {{{"X-A", std::string(16384, 'a')}}, "GET", "/v1/x", "request headers too large"},
  };
  for (const Case& c : cases) {
    ApiTemplateDefinition with = t;
    with.default_headers = c.headers;
    auto r = check_endpoint_policy(with, c.method, c.endpoint);
    EXPECT_EQ(r ? "" : r.error().message, c.error) << c.method << " " << c.endpoint;
  }
  ApiTemplateDefinition head = t;
  head.allowed_methods = {"HEAD"};
  EXPECT_EQ(check_endpoint_policy(head, "head", "/v1/x").error().message, "invalid request method");
  ApiTemplateDefinition none = t;
  none.allowed_methods.clear();
  EXPECT_EQ(check_endpoint_policy(none, "GET", "/v1/x").error().kind,
            PolicyErrorKind::kMethodNotAllowed);
  EXPECT_EQ(check_endpoint_policy(t, "GET", "/v2/x").error().kind,
            PolicyErrorKind::kEndpointNotAllowed);
  EXPECT_EQ(check_endpoint_policy(head, "head", "/v1/x").error().kind, PolicyErrorKind::kFailed);
  EXPECT_EQ(canonical_header_name("content-type"), "Content-Type");
  EXPECT_EQ(canonical_header_name("a--b"), "A--B");
  EXPECT_EQ(canonical_header_name("1x-y"), "1x-Y");
}

class ApiRequestTest : public ::testing::Test {
 protected:
  UpstreamRequestOptions options(const test::ScriptedServer& server, std::uint64_t limit = 102400) {
    UpstreamRequestOptions o;
    o.response_limit = limit;
    o.settings.authorities = {{CaCertificate::Encoding::kPem, server.certificate()}};
    o.timeout = {10, 0};
    return o;
  }
  ApiTemplateDefinition template_for(const test::ScriptedServer& server) {
    return {.base_url = "https://localhost:" + std::to_string(server.port()) + "/api",
            .allowed_endpoints = {"/v1/*"},
            .default_headers = {{"X-Default", "d"}},
            .allow_private = true};
  }
  std::string url_for(const test::ScriptedServer& server, std::string_view rest) {
    return "https://localhost:" + std::to_string(server.port()) + "/api" + std::string(rest);
  }
};

TEST_F(ApiRequestTest, SendsOverVerifiedTlsAndFiltersTheAnswer) {
  test::ScriptedServer server(
      "HTTP/1.1 201 Created\r\ncontent-type: text/plain\r\nSet-Cookie: s=1\r\n"
      "WWW-Authenticate: x\r\nX-Twice: 1\r\nx-twice: 2\r\nX-Bin: \xC3\xA9\r\n"
      "Connection: keep-alive\r\nx-three-part-name: v\r\nContent-Length: 5\r\n\r\nhello",
      true);
  RequestHeaders headers;
  headers.emplace("x-default", SecretString(std::string_view("agent")));
  headers.emplace("Authorization", SecretString(std::string_view("Bearer k")));
  SecretBytes body(as_bytes(std::string_view("{}")));
  auto r =
      check_api_request_policy(template_for(server), "post", "/v1/items",
                               url_for(server, "/v1/items?q=1"), headers, body, options(server, 4));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(std::string(as_text(r->body.span())), "hell");
  EXPECT_TRUE(r->truncated);
  EXPECT_EQ(r->headers, (std::map<std::string, std::string>{{"Connection", "keep-alive"},
                                                            {"Content-Length", "5"},
                                                            {"Content-Type", "text/plain"},
                                                            {"X-Bin", ""},
                                                            {"X-Three-Part-Name", "v"},
                                                            {"X-Twice", "1"}}));
  std::string sent = server.request();
  EXPECT_TRUE(sent.starts_with("post /api/v1/items?q=1 HTTP/1.1\r\n")) << sent;
  EXPECT_NE(sent.find("Authorization: Bearer k\r\n"), std::string::npos) << sent;
  EXPECT_NE(sent.find("X-Default: d\r\n"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("agent"), std::string::npos) << sent;
}

TEST_F(ApiRequestTest, ClosingConnectionHeaderIsDroppedAndExactLimitIsNotTruncated) {
  test::ScriptedServer server(
      "HTTP/1.1 200 OK\r\nConnection: CLOSE\r\nContent-Length: 3\r\n\r\nabc", true);
  auto r = check_api_request_policy(template_for(server), "GET", "/v1/x", url_for(server, "/v1/x"),
                                    {}, {}, options(server, 3));
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->truncated);
  EXPECT_FALSE(r->headers.contains("Connection"));
}

TEST_F(ApiRequestTest, RefusalsBeforeAnythingIsSent) {
  test::ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true);
  ApiTemplateDefinition t = template_for(server);
  std::string url = url_for(server, "/v1/x");
  SecretBytes big(std::size_t{kMaxUpstreamBody + 1});
  RequestHeaders controlled;
  controlled.emplace("transfer-encoding", SecretString(std::string_view("chunked")));
  RequestContext cancelled = RequestContext::root();
  cancelled.cancel();
  struct Case {
    std::string_view name;
    std::string url;
    std::string_view endpoint;
    std::string_view method;
    const RequestHeaders* headers;
    const SecretBytes* body;
    std::uint64_t limit;
    RequestContext context;
    std::string_view error;
  };
  RequestHeaders none;
  SecretBytes empty;
  const Case cases[] = {
      {"bad url", "nope", "/v1/x", "GET", &none, &empty, 10, RequestContext::root(),
       "invalid template URL"},
      {"big body", url, "/v1/x", "GET", &none, &big, 10, RequestContext::root(),
       "request body too large"},
      {"limit 0", url, "/v1/x", "GET", &none, &empty, 0, RequestContext::root(),
       "invalid response body limit"},
      {"limit over", url, "/v1/x", "GET", &none, &empty, kMaxUpstreamBody + 1,
       RequestContext::root(), "invalid response body limit"},
      {"port", "https://localhost:1/api/v1/x", "/v1/x", "GET", &none, &empty, 10,
       RequestContext::root(), "API request URL changed the validated upstream authority"},
      {"endpoint", url, "/v2/x", "GET", &none, &empty, 10, RequestContext::root(),
       "endpoint not allowed by template"},
      {"head", url, "/v1/x", "Head", &none, &empty, 10, RequestContext::root(),
       "HEAD is unsupported by this broker slice"},
      {"token", url, "/v1/x", "G T", &none, &empty, 10, RequestContext::root(),
       "invalid request method"},
      {"controlled", url, "/v1/x", "GET", &controlled, &empty, 10, RequestContext::root(),
       "request header is controlled by the broker"},
      {"cancelled", url, "/v1/x", "GET", &none, &empty, 10, cancelled,
       "upstream request cancelled"},
  };
  for (const Case& c : cases) {
    UpstreamRequestOptions o = options(server, c.limit);
    o.context = c.context;
    auto r = check_api_request_policy(t, c.method, c.endpoint, c.url, *c.headers, *c.body, o);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  EXPECT_EQ(server.connections(), 0);
}

TEST(RunUpstreamBlocking, ChecksWithoutSending) {
  ApiTemplateDefinition t{
      .base_url = "https://127.0.0.1:9", .allowed_endpoints = {"/x"}, .allowed_methods = {"GET"}};
  RequestContext cancelled = RequestContext::root();
  cancelled.cancel();
  EXPECT_EQ(run_upstream_blocking(t, "GET", "/x", cancelled, {}).error().message,
            "upstream request cancelled");
  RequestContext past = RequestContext::root();
  past.deadline = MonotonicInstant{0, 0};
  EXPECT_EQ(run_upstream_blocking(t, "GET", "/x", past, {}).error().message,
            "upstream request timed out");
  EXPECT_EQ(run_upstream_blocking(t, "GET", "/x", RequestContext::root(), {}).error().message,
            "blocked private or local upstream host");
  t.allow_private = true;
  EXPECT_TRUE(run_upstream_blocking(t, "GET", "/x", RequestContext::root(), {}));
  EXPECT_EQ(run_upstream_blocking(t, "POST", "/x", RequestContext::root(), {}).error().message,
            "method not allowed by template");
}

}  // namespace
}  // namespace quillbox::mcp
