// The OAuth server's route table, answers and text readers: what every endpoint shares.
#include "mcp/guards/oauth.hpp"

#include <gtest/gtest.h>

#include "mcp/guards/oauth_approval.hpp"
#include "mcp/guards/oauth_flows.hpp"
#include "mcp/guards/oauth_token.hpp"
#include "testing/oauth_harness.hpp"

namespace quillbox::mcp {
namespace {

using test::answer_of;
using test::body_of;
using test::json_member;
using test::OAuthHarness;

OAuthResponse route(OAuthServer& server, std::string_view method, std::string_view target,
                    std::string_view origin = "", bool tls = false,
                    std::string_view local = "127.0.0.1:8080") {
  OAuthRequestView view{method, target, "", "127.0.0.1:8080", origin, "", local, tls};
  return route_oauth_request(server, view);
}

TEST(OAuthRoutes, MethodsOriginsAndPaths) {
  OAuthHarness h;
  struct Case {
    const char* label;
    std::string_view method;
    std::string_view target;
    std::string_view origin;
    std::uint16_t status;  // 0: not handled
    std::string_view allow;
  };
  const Case cases[] = {
      {"metadata", "GET", "/.well-known/oauth-authorization-server", "", 200, ""},
      {"metadata by HEAD", "HEAD", "/.well-known/oauth-authorization-server", "", 200, ""},
      {"metadata with a foreign origin", "GET", "/.well-known/oauth-authorization-server",
       "https://evil.example", 200, ""},
      {"token by HEAD", "HEAD", "/mcp/oauth/token", "", 405, "POST"},
      {"token by GET, origin not looked at", "GET", "/mcp/oauth/token", "https://evil.example", 405,
       "POST"},
      {"authorize by POST", "POST", "/mcp/oauth/authorize", "", 405, "GET, HEAD"},
      {"poll by HEAD", "HEAD", "/mcp/oauth/authorize/poll", "", 405, "GET, HEAD"},
      {"poll with a lower-case method", "get", "/mcp/oauth/authorize/poll", "", 405, "GET, HEAD"},
      {"foreign origin", "POST", "/mcp/oauth/token", "https://evil.example", 403, ""},
      {"trailing slash", "POST", "/mcp/oauth/token/", "", 0, ""},
      {"upper case", "POST", "/mcp/oauth/Token", "", 0, ""},
      {"other path", "GET", "/health", "", 0, ""},
      {"query does not count", "GET", "/mcp/oauth/authorize/poll?flow_id=zz?x", "", 400, ""},
  };
  for (const Case& c : cases) {
    OAuthResponse response = route(*h.server, c.method, c.target, c.origin);
    if (c.status == 0) {
      EXPECT_TRUE(std::holds_alternative<std::monostate>(response)) << c.label;
      continue;
    }
    const OAuthAnswer& answer = answer_of(response);
    EXPECT_EQ(answer.status, c.status) << c.label;
    if (c.status == 405) {
      EXPECT_EQ(answer.headers, (OAuthHeaders{{"Allow", std::string(c.allow)},
                                              {"Content-Type", "text/plain; charset=utf-8"},
                                              {"X-Content-Type-Options", "nosniff"}}))
          << c.label;
      EXPECT_EQ(answer.body.view(), "Method Not Allowed\n") << c.label;
    }
    if (c.status == 403) {
      EXPECT_EQ(answer.body.view(),
                "{\"error\":{\"message\":\"invalid Origin header\",\"code\":-32600},"
                "\"jsonrpc\":\"2.0\"}\n")
          << c.label;
      EXPECT_EQ(answer.body.size(), 76u);
    }
  }
}

TEST(OAuthRoutes, MetadataNamesTheBoundAddress) {
  EXPECT_EQ(write_oauth_metadata("127.0.0.1:8080", false).body.view(),
            "{\"authorization_endpoint\":\"http://127.0.0.1:8080/mcp/oauth/authorize\","
            "\"code_challenge_methods_supported\":[\"S256\"],"
            "\"grant_types_supported\":[\"authorization_code\",\"refresh_token\"],"
            "\"issuer\":\"http://127.0.0.1:8080\","
            "\"registration_endpoint\":\"http://127.0.0.1:8080/oauth/register\","
            "\"response_types_supported\":[\"code\"],"
            "\"token_endpoint\":\"http://127.0.0.1:8080/mcp/oauth/token\","
            "\"token_endpoint_auth_methods_supported\":[\"none\"]}\n");
  OAuthAnswer tls = write_oauth_metadata("[::1]:9443", true);
  EXPECT_NE(tls.body.view().find("\"issuer\":\"https://[::1]:9443\""), std::string_view::npos);
  EXPECT_EQ(tls.headers, (OAuthHeaders{{"Content-Type", "application/json"}}));
}

TEST(OAuthForms, QueryAndFormReading) {
  struct Case {
    const char* label;
    std::string_view text;
    std::optional<std::vector<std::pair<std::string, std::string>>> expected;
  };
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const Case cases[] = {
      {"first value wins", "a=1&a=2&b=3", Pairs{{"a", "1"}, {"b", "3"}}},
      {"no equals sign", "flag&x=", Pairs{{"flag", ""}, {"x", ""}}},
      {"empty pieces", "&&a=1&", Pairs{{"a", "1"}}},
      {"plus and escapes", "s=a+b%26c%2b", Pairs{{"s", "a b&c+"}}},
      {"UTF-8 escape", "n=%C3%A9", Pairs{{"n", "\xc3\xa9"}}},
      {"second equals kept", "k=v=w", Pairs{{"k", "v=w"}}},
      {"short escape", "a=%4", std::nullopt},
      {"escape at the end", "a=%", std::nullopt},
      {"non-hex escape", "a=%zz", std::nullopt},
      {"escape in a name", "%g1=x", std::nullopt},
      {"invalid UTF-8", "a=%FF", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<FormParams> params = parse_form_query(c.text);
    ASSERT_EQ(params.has_value(), c.expected.has_value()) << c.label;
    if (!params) continue;
    Pairs got;
    for (const auto& [name, value] : *params) got.emplace_back(name, std::string(value.view()));
    EXPECT_EQ(got, *c.expected) << c.label;
  }
}

TEST(OAuthForms, HtmlEscapingAndRedirectAuthorities) {
  EXPECT_EQ(escape_html("<a href=\"x\">Tom & 'Jerry'</a>"),
            "&lt;a href=&quot;x&quot;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt;");
  struct Case {
    std::string_view uri;
    std::string_view shown;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8765/cb?x=1", "127.0.0.1:8765"},
      {"https://user:pw@localhost:3000/#f", "localhost:3000"},
      {"quillbox:/oauth/done", ""},
      {"orvanel-app:callback", "callback"},
      {"no-colon", "no-colon"},
  };
  for (const Case& c : cases) EXPECT_EQ(redirect_authority(c.uri), c.shown) << c.uri;

  core::OAuthPendingRecord record;
  record.request.client_id = "c1";
  record.request.agent_name = "<agent>";
  record.request.redirect_uri = "http://127.0.0.1:8765/cb";
  std::string page = render_consent_page(std::string(64, 'a'), record);
  EXPECT_NE(page.find("<p>Agent: &lt;agent&gt;</p>"), std::string::npos);
  EXPECT_NE(page.find("<p>Redirect: 127.0.0.1:8765</p>"), std::string::npos);
  EXPECT_NE(page.find("quillbox mcp oauth approve --flow " + std::string(64, 'a')),
            std::string::npos);
  EXPECT_NE(page.find("name=\"flow_id\" value=\"" + std::string(64, 'a') + "\""),
            std::string::npos);
  EXPECT_NE(page.find("\"/mcp/oauth/authorize/poll?flow_id=" + std::string(64, 'a') + "\""),
            std::string::npos);
  EXPECT_EQ(page.find("{poll}"), std::string::npos);
}

TEST(OAuthForms, QueryParametersOnRedirects) {
  using Params = std::vector<std::pair<std::string_view, std::string_view>>;
  struct Case {
    std::string_view uri;
    Params params;
    std::string_view expected;
  };
  const Case cases[] = {
      {"http://localhost/cb", {{"code", "abc"}}, "http://localhost/cb?code=abc"},
      {"http://localhost/cb?x=1",
       {{"code", "abc"}, {"state", "a b&c"}},
       "http://localhost/cb?x=1&code=abc&state=a+b%26c"},
      {"quillbox:/done#frag",
       {{"error", "access_denied"}},
       "quillbox:/done?error=access_denied#frag"},
      {"http://localhost/", {{"state", "~*é"}}, "http://localhost/?state=%7E*%C3%A9"},
  };
  for (const Case& c : cases) EXPECT_EQ(append_query_params(c.uri, c.params), c.expected) << c.uri;
  EXPECT_EQ(redirect_access_denied("http://localhost/cb", ""),
            "http://localhost/cb?error=access_denied");
}

TEST(OAuthSettings, TokenLifetimes) {
  WallTime now{1735689600, 0};
  struct Case {
    const char* label;
    core::ConfigDuration ttl;
    std::string expected;
  };
  const Case cases[] = {
      {"zero", {0, 0}, "OAuth token TTL must be positive"},
      {"a nanosecond", {0, 1}, ""},
      {"a day", {86400, 0}, ""},
      {"past the signed range",
       {std::uint64_t{1} << 63, 0},
       "OAuth token TTL exceeds supported duration"},
      {"past the year 9999", {300000000000, 0}, "OAuth token TTL exceeds supported duration"},
  };
  for (const Case& c : cases) {
    auto checked = check_oauth_token_ttl(c.ttl, now);
    EXPECT_EQ(checked ? std::string() : checked.error(), c.expected) << c.label;
  }
  OAuthSettings settings;
  auto refused = new_oauth_settings(std::move(settings), {0, 0}, {86400, 0});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "OAuth token TTL must be positive");
}

TEST(OAuthRegistration, RedirectUris) {
  struct Case {
    std::string_view uri;
    bool valid;
  };
  const Case cases[] = {
      {"http://localhost:3000/cb", true},
      {"http://127.0.0.1/cb", true},
      {"http://127.0.0.1:/cb", true},
      {"https://[::1]:8443/cb?x=1", true},
      {"http://[::1]/cb", true},
      {"quillbox://oauth", true},
      {"orvanel-desktop:/cb", true},
      {"http://localhost/cb#", true},
      {"http://192.168.1.10/cb", false},
      {"https://example.com/cb", false},
      {"http://localhost.example.com/cb", false},
      {"http://LOCALHOST/cb", false},
      {"http://user@localhost/cb", false},
      {"http://localhost/cb#frag", false},
      {"http://localhost:65536/cb", false},
      {"http://[::1]:/cb", false},
      {"http:localhost/cb", false},
      {"http://localhost/a b", false},
      {"http://localhost/%zz", false},
      {"myapp://cb", false},
      {"1app://cb", false},
      {"://cb", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(validate_redirect_uri(c.uri), c.valid) << c.uri;
}

TEST(OAuthRegistration, Answers) {
  OAuthHarness h;
  struct Case {
    const char* label;
    std::string_view type;
    std::string_view body;
    std::uint16_t status;
    std::string_view error;
  };
  const Case cases[] = {
      {"text/plain", "text/plain", R"({"redirect_uris":["http://localhost/cb"]})", 400,
       "invalid_client_metadata"},
      {"not JSON", "application/json", "redirect_uris=x", 400, "invalid_client_metadata"},
      {"missing member", "application/json", R"({"client_name":"x"})", 400,
       "invalid_client_metadata"},
      {"member twice", "application/json",
       R"({"redirect_uris":["http://localhost/a"],"redirect_uris":["http://localhost/b"]})", 400,
       "invalid_client_metadata"},
      {"not a list", "application/json", R"({"redirect_uris":"http://localhost/a"})", 400,
       "invalid_client_metadata"},
      {"number in the list", "application/json", R"({"redirect_uris":[1]})", 400,
       "invalid_client_metadata"},
      {"empty list", "application/json", R"({"redirect_uris":[]})", 400, "invalid_redirect_uri"},
      {"private host", "application/json", R"({"redirect_uris":["http://192.168.1.10/cb"]})", 400,
       "invalid_redirect_uri"},
  };
  for (const Case& c : cases) {
    auto response = handle_oauth_register(*h.server, c.type, c.body, h.now());
    EXPECT_EQ(answer_of(response).status, c.status) << c.label;
    EXPECT_EQ(body_of(response), "{\"error\":\"" + std::string(c.error) + "\"}\n") << c.label;
  }

  auto ok = handle_oauth_register(
      *h.server, "Application/JSON; charset=utf-8",
      R"({"token_endpoint_auth_method":"client_secret_basic","redirect_uris":["http://localhost:3000/cb","quillbox:/x"]})",
      h.now());
  ASSERT_EQ(answer_of(ok).status, 201) << body_of(ok);
  std::string id = json_member(ok, "client_id");
  EXPECT_EQ(body_of(ok), "{\"client_id\":\"" + id +
                             "\",\"client_id_issued_at\":1735689600,\"client_secret_expires_at\":0,"
                             "\"grant_types\":[\"authorization_code\",\"refresh_token\"],"
                             "\"redirect_uris\":[\"http://localhost:3000/cb\",\"quillbox:/x\"],"
                             "\"response_types\":[\"code\"],"
                             "\"token_endpoint_auth_method\":\"none\"}\n");
}

}  // namespace
}  // namespace quillbox::mcp
