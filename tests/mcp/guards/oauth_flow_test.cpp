// The OAuth server end to end over its handlers: register, authorise with PKCE, approve from the
// terminal, poll, exchange, refresh, and every way these steps are misused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <regex>

#include "mcp/guards/oauth.hpp"
#include "mcp/guards/oauth_approval.hpp"
#include "mcp/guards/oauth_flows.hpp"
#include "mcp/guards/oauth_token.hpp"
#include "testing/oauth_harness.hpp"

namespace quillbox::mcp {
namespace {

using test::answer_of;
using test::body_of;
using test::json_member;
using test::kPkceVerifier;
using test::kRedirect;
using test::location_of;
using test::OAuthHarness;
using test::query_param;

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The record of a token's secret.
std::optional<store::TokenRecord> find_token(const store::TokenMap& tokens,
                                             std::string_view secret) {
  std::string hash = store::token_hash(secret);
  for (const auto& [id, record] : tokens) {
    if (record.hash == hash) return record;
  }
  return std::nullopt;
}

TEST(OAuthFlow, CodeExchangeRefreshAndReplayedRefresh) {
  OAuthHarness h;
  std::string client = h.register_client();
  ASSERT_TRUE(std::regex_match(client, std::regex("[0-9a-f]{32}")));
  std::string flow = h.start_flow(client);
  ASSERT_EQ(flow.size(), 64u);
  EXPECT_EQ(h.consent_asked, std::vector<std::string>{client + " " + std::string(kRedirect)});
  EXPECT_EQ(test::file_mode(h.vault.root / ".oauth-pending") & 0777, 0700u);
  EXPECT_EQ(test::file_mode(h.vault.root / ".oauth-pending" / (flow + ".json")) & 0777, 0600u);

  auto pending = h.poll(flow);
  EXPECT_EQ(answer_of(pending).status, 202);
  EXPECT_EQ(body_of(pending), "{\"status\":\"pending\"}\n");

  std::string digest = h.flow_digest(flow);
  auto approved = h.approve(flow);
  EXPECT_EQ(answer_of(approved).status, 200);
  EXPECT_EQ(body_of(approved), "{\"status\":\"approved\"}\n");

  std::string location = location_of(h.poll(flow));
  ASSERT_TRUE(location.starts_with("http://127.0.0.1:8765/callback?app=1&code=")) << location;
  std::string code = query_param(location, "code");
  EXPECT_TRUE(std::regex_match(code, std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(query_param(location, "state"), "xyz");
  EXPECT_TRUE(h.pending_flows().empty()) << "the redeemed flow's file is gone";
  EXPECT_EQ(json_member(h.poll(flow), "error"), "invalid_request") << "a flow is redeemed once";

  auto tokens = h.exchange(code);
  ASSERT_EQ(answer_of(tokens).status, 200) << body_of(tokens);
  EXPECT_EQ(json_member(tokens, "token_type"), "Bearer");
  EXPECT_EQ(json_member(tokens, "expires_in"), "86400");
  std::string access = json_member(tokens, "access_token");
  std::string refresh = json_member(tokens, "refresh_token");
  std::optional<store::TokenRecord> record = find_token(h.tokens(), access);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->label, "oauth-" + client.substr(0, 8));
  EXPECT_EQ(record->agent_name, "claude");
  EXPECT_EQ(record->allowed_tools, std::vector<std::string>{"*"});
  EXPECT_EQ(record->approved_manifest_hash, std::optional<std::string>(digest));
  EXPECT_EQ(json_member(h.exchange(code), "error"), "invalid_grant") << "a code works once";

  h.clock.advance(3600);
  auto renewed = h.refresh(refresh);
  ASSERT_EQ(answer_of(renewed).status, 200) << body_of(renewed);
  std::string access2 = json_member(renewed, "access_token");
  std::string refresh2 = json_member(renewed, "refresh_token");
  EXPECT_NE(access2, access);
  EXPECT_NE(refresh2, refresh);
  EXPECT_TRUE(find_token(h.tokens(), access)->revoked) << "rotation retires the old token";
  EXPECT_FALSE(find_token(h.tokens(), access2)->revoked);

  // The rotated-away refresh token comes back: only a stolen copy can. The grant ends.
  auto replayed = h.refresh(refresh);
  EXPECT_EQ(answer_of(replayed).status, 400);
  EXPECT_EQ(body_of(replayed),
            "{\"error\":\"invalid_grant\",\"error_description\":\"invalid or expired refresh "
            "token\"}\n");
  EXPECT_TRUE(find_token(h.tokens(), access2)->revoked) << "the live token of the grant too";
  EXPECT_EQ(json_member(h.refresh(refresh2), "error"), "invalid_grant");
}

TEST(OAuthFlow, CodesAreSpentByTheirFirstPresentation) {
  struct Case {
    const char* label;
    std::optional<std::string_view> verifier;
    std::optional<std::string_view> redirect;
    std::int64_t wait;
  };
  const Case cases[] = {
      {"wrong verifier", "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXX", kRedirect, 0},
      {"verifier missing", std::nullopt, kRedirect, 0},
      {"short verifier", "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjX", kRedirect, 0},
      {"redirect missing", kPkceVerifier, std::nullopt, 0},
      {"redirect differs", kPkceVerifier, "http://127.0.0.1:8765/callback", 0},
      {"code expired", kPkceVerifier, kRedirect, 301},
  };
  for (const Case& c : cases) {
    OAuthHarness h;
    std::string code = h.obtain_code();
    ASSERT_FALSE(code.empty()) << c.label;
    h.clock.advance(c.wait);
    auto refused = h.exchange(code, c.verifier, c.redirect);
    EXPECT_EQ(answer_of(refused).status, 400) << c.label;
    EXPECT_EQ(body_of(refused), "{\"error\":\"invalid_grant\"}\n") << c.label;
    auto again = h.exchange(code);
    EXPECT_EQ(json_member(again, "error"), "invalid_grant") << c.label << ": the code is spent";
    EXPECT_TRUE(h.tokens().empty()) << c.label;
  }

  OAuthHarness h;
  std::string code = h.obtain_code();
  h.clock.advance(300);
  EXPECT_EQ(answer_of(h.exchange(code)).status, 200) << "at exactly its expiry a code still works";
}

TEST(OAuthFlow, ApprovalsMustMatchTheFlow) {
  OAuthHarness h;
  std::string client = h.register_client();
  std::string flow = h.start_flow(client);
  std::string digest = h.flow_digest(flow);

  auto call = [&](std::string body, std::string_view type = "application/json") {
    return handle_oauth_approval(*h.server, type, body, h.now());
  };
  EXPECT_EQ(body_of(call(h.approval_body(flow, digest, "password", std::string(64, '0')))),
            "{\"error\":\"approval_unavailable\"}\n");
  EXPECT_EQ(answer_of(call(h.approval_body(flow, digest), "text/plain")).status, 400);
  EXPECT_EQ(json_member(call(R"({"flow_id":"x"})"), "error"), "invalid_request");

  // A MAC that is not the key's leaves the flow pending.
  auto forged = call(h.approval_body(flow, digest, "device_password", std::string(64, 'a')));
  EXPECT_EQ(body_of(forged), "{\"error\":\"oauth_flow_invalid\"}\n");
  EXPECT_EQ(h.pending_flows().size(), 1u);
  // A MAC made for the other method is not this one's.
  std::string touch_mac =
      core::compute_oauth_approval_mac(h.key->span(), flow, digest, false).value();
  EXPECT_EQ(json_member(call(h.approval_body(flow, digest, "device_password", touch_mac)), "error"),
            "oauth_flow_invalid");
  // Upper-case ids and digests name the same flow.
  EXPECT_EQ(
      answer_of(call(h.approval_body(upper(flow), upper(digest), "touch_id", touch_mac))).status,
      200);

  // A digest of another version of the flow ends it.
  std::string stale(64, 'b');
  std::string stale_mac =
      core::compute_oauth_approval_mac(h.key->span(), flow, stale, true).value();
  auto changed = call(h.approval_body(flow, stale, "device_password", stale_mac));
  EXPECT_EQ(answer_of(changed).status, 409);
  EXPECT_EQ(body_of(changed), "{\"error\":\"oauth_flow_changed\"}\n");
  EXPECT_TRUE(h.pending_flows().empty());
}

TEST(OAuthFlow, ExpiredAndAbandonedFlows) {
  OAuthHarness h;
  std::string client = h.register_client();
  std::string flow = h.start_flow(client);
  h.clock.advance(300);
  auto late = h.approve(flow);
  EXPECT_EQ(body_of(late), "{\"error\":\"oauth_flow_invalid\"}\n");
  EXPECT_TRUE(h.pending_flows().empty()) << "an expired flow's file goes";

  // An approval nobody polls for within 60 seconds is forgotten; the flow then runs out and the
  // browser is sent back with access_denied.
  std::string second = h.start_flow(client, kRedirect, "a b&c");
  ASSERT_EQ(answer_of(h.approve(second)).status, 200);
  h.clock.advance(61);
  EXPECT_EQ(answer_of(h.poll(second)).status, 202);
  h.clock.advance(240);
  EXPECT_EQ(location_of(h.poll(second)),
            "http://127.0.0.1:8765/callback?app=1&error=access_denied&state=a+b%26c");
  EXPECT_TRUE(h.pending_flows().empty());
}

TEST(OAuthFlow, TheConsentPageCanOnlyDeny) {
  OAuthHarness h;
  std::string client = h.register_client();
  std::string flow = h.start_flow(client);
  auto confirm = [&](std::string_view type, std::string body) {
    return handle_oauth_confirm(*h.server, type, body, h.now());
  };
  std::string form_type = "application/x-www-form-urlencoded";
  auto approve = confirm(form_type, "flow_id=" + flow + "&decision=approve");
  EXPECT_EQ(answer_of(approve).status, 403);
  EXPECT_NE(body_of(approve).find("quillbox mcp oauth approve --flow <id>"), std::string::npos);
  EXPECT_EQ(answer_of(confirm(form_type, "flow_id=" + flow)).status, 403);
  EXPECT_EQ(json_member(confirm("text/plain", "flow_id=" + flow + "&decision=deny"), "error"),
            "invalid_request");
  EXPECT_EQ(json_member(confirm(form_type, "flow_id=" + flow + "&decision=maybe"), "error"),
            "invalid_request");
  EXPECT_EQ(h.pending_flows().size(), 1u);

  EXPECT_EQ(location_of(confirm("Application/X-WWW-Form-Urlencoded; charset=utf-8",
                                "flow_id=" + flow + "&decision=deny")),
            "http://127.0.0.1:8765/callback?app=1&error=access_denied&state=xyz");
  EXPECT_TRUE(h.pending_flows().empty());
}

TEST(OAuthFlow, AuthorisationRequestChecks) {
  OAuthHarness h;
  std::string client = h.register_client();
  std::string base = "response_type=code&client_id=" + client +
                     "&redirect_uri=" + test::form_encode(kRedirect) + "&code_challenge=abc";
  struct Case {
    const char* label;
    std::string query;
    std::uint16_t status;
    std::string body;
  };
  const std::string required =
      "{\"error\":\"invalid_request\",\"error_description\":\"response_type=code, client_id, "
      "redirect_uri and code_challenge are required\"}\n";
  const std::string s256 =
      "{\"error\":\"invalid_request\",\"error_description\":\"only S256 code_challenge_method is "
      "supported\"}\n";
  const Case cases[] = {
      {"broken escape", base + "&x=%zz", 400, "{\"error\":\"invalid_request\"}\n"},
      {"token flow", "response_type=token&client_id=" + client, 400, required},
      {"no challenge", "response_type=code&client_id=" + client + "&redirect_uri=x", 400, required},
      {"no method", base, 400, s256},
      {"plain method", base + "&code_challenge_method=plain", 400, s256},
      {"scope", base + "&code_challenge_method=S256&scope=admin", 400,
       "{\"error\":\"invalid_scope\"}\n"},
      {"other redirect",
       "response_type=code&client_id=" + client +
           "&redirect_uri=http%3A%2F%2F127.0.0.1%3A8765%2F&code_challenge=abc&code_challenge_"
           "method=S256",
       400,
       "{\"error\":\"invalid_redirect_uri\",\"error_description\":\"redirect_uri does not match "
       "registered redirect URIs\"}\n"},
  };
  for (const Case& c : cases) {
    auto response = h.authorize_query(c.query);
    EXPECT_EQ(answer_of(response).status, c.status) << c.label;
    EXPECT_EQ(body_of(response), c.body) << c.label;
  }
  EXPECT_TRUE(h.consent_asked.empty());

  auto unknown = h.authorize_query(h.authorize_query_for(std::string(32, 'f')));
  EXPECT_EQ(json_member(unknown, "error"), "invalid_client");
  ASSERT_EQ(answer_of(unknown).headers.size(), 2u);
  EXPECT_EQ(answer_of(unknown).headers[1].second,
            "Bearer realm=\"orvanel\",error=\"invalid_client\",error_description=\"unknown "
            "client_id; register via POST /oauth/register first\"");

  auto head = h.authorize_query(h.authorize_query_for(client), true);
  EXPECT_EQ(answer_of(head).status, 200);
  EXPECT_TRUE(h.pending_flows().empty()) << "HEAD starts no flow";
  EXPECT_TRUE(h.consent_asked.empty());

  h.consent = false;
  EXPECT_EQ(body_of(h.authorize_query(h.authorize_query_for(client))),
            "{\"error\":\"access_denied\"}\n");
  EXPECT_TRUE(h.pending_flows().empty());

  // An empty scope is no scope.
  h.consent = true;
  EXPECT_EQ(answer_of(h.authorize_query(h.authorize_query_for(client) + "&scope=")).status, 200);
}

TEST(OAuthFlow, PendingFilesAreCheckedAndSwept) {
  OAuthHarness h;
  std::string client = h.register_client();
  std::string flow = h.start_flow(client);
  std::filesystem::path dir = h.vault.root / ".oauth-pending";
  std::filesystem::path file = dir / (flow + ".json");

  // A flow file another user could read is not believed; the poll ends the flow.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  EXPECT_EQ(json_member(h.approve(flow), "error"), "oauth_flow_invalid");
  EXPECT_FALSE(std::filesystem::exists(file));

  // Other names in the directory are never counted, read or removed.
  test::write_file(dir / "notes.json", "{}");
  test::write_file(dir / (std::string(64, 'a') + ".JSON"), "{}");
  std::string planted = std::string(64, 'c') + ".json";
  test::write_file(dir / planted, "{\"schema\":2}");
  ::chmod((dir / planted).c_str(), 0600);
  EXPECT_EQ(count_oauth_pending_flows(h.root, oauth_unix_seconds(h.now())), 0u)
      << "a file that does not parse is swept";
  EXPECT_TRUE(std::filesystem::exists(dir / "notes.json"));
  EXPECT_TRUE(std::filesystem::exists(dir / (std::string(64, 'a') + ".JSON")));

  // A forged record that parses but is not sealed with the key is refused by the poll.
  std::string other = h.start_flow(client);
  std::string text = test::read_file(dir / (other + ".json"));
  std::size_t at = text.find("\"state\":\"xyz\"");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 13, "\"state\":\"xyz2\"");
  test::write_file(dir / (other + ".json"), text);
  ::chmod((dir / (other + ".json")).c_str(), 0600);
  EXPECT_EQ(json_member(h.poll(other), "error"), "invalid_request");
  EXPECT_TRUE(h.pending_flows().empty());
}

TEST(OAuthFlow, AtMost256LiveFlows) {
  OAuthHarness h;
  std::string client = h.register_client();
  // 255 sealed flows written straight into the directory, then one more the usual way.
  std::uint64_t now = oauth_unix_seconds(h.now());
  core::OAuthRequest request{client, std::string(kRedirect), {}, "claude", "", "abc"};
  std::filesystem::create_directories(h.vault.root / ".oauth-pending");
  for (int i = 0; i < 255; ++i) {
    std::string id = std::string(60, 'e') + std::to_string(1000 + i);
    auto record = core::seal_oauth_pending_record(request, id, now, now + 300, h.key->span());
    ASSERT_TRUE(record.has_value());
    std::filesystem::path file = h.vault.root / ".oauth-pending" / (id + ".json");
    test::write_file(file, core::write_oauth_pending_record(*record).value());
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  }
  h.clock.advance(10);
  h.start_flow(client);
  ASSERT_EQ(h.pending_flows().size(), 256u);
  auto full = h.authorize_query(h.authorize_query_for(client));
  EXPECT_EQ(answer_of(full).status, 503);
  EXPECT_EQ(body_of(full), "{\"error\":\"server_error\"}\n");
  h.clock.advance(291);  // the first 255 are dead now
  EXPECT_EQ(answer_of(h.authorize_query(h.authorize_query_for(client))).status, 200);
  EXPECT_EQ(h.pending_flows().size(), 2u);
}

TEST(OAuthFlow, AClientRemovedMeanwhileEndsItsFlow) {
  OAuthHarness h;
  std::string client = h.register_client();
  std::string flow = h.start_flow(client);
  std::filesystem::remove(h.vault.root / "mcp-oauth-clients.json");
  EXPECT_EQ(body_of(h.poll(flow)), "{\"error\":\"invalid_client\"}\n");
  EXPECT_TRUE(h.pending_flows().empty());
}

TEST(OAuthFlow, NothingWorksWithoutTheApprovalKey) {
  OAuthHarness h;
  std::string client = h.register_client();
  std::string flow = h.start_flow(client);
  h.server->settings.approval_key.reset();
  EXPECT_EQ(answer_of(h.authorize_query(h.authorize_query_for(client))).status, 503);
  EXPECT_EQ(json_member(h.poll(flow), "error"), "invalid_request");
  EXPECT_EQ(json_member(h.approve(flow), "error"), "oauth_flow_invalid");
  EXPECT_EQ(h.pending_flows().size(), 1u);
}

TEST(OAuthFlow, RefreshRefusals) {
  OAuthHarness h;
  std::string code = h.obtain_code();
  auto tokens = h.exchange(code);
  std::string access = json_member(tokens, "access_token");
  struct Case {
    const char* label;
    std::string body;
    std::string expected;
  };
  const std::string refused =
      "{\"error\":\"invalid_grant\",\"error_description\":\"invalid or expired refresh token\"}\n";
  const Case cases[] = {
      {"unknown token", "grant_type=refresh_token&refresh_token=" + std::string(64, '1'), refused},
      {"the access token", "grant_type=refresh_token&refresh_token=" + access, refused},
      {"no token", "grant_type=refresh_token",
       "{\"error\":\"invalid_request\",\"error_description\":\"refresh_token is required\"}\n"},
      {"other grant", "grant_type=password", "{\"error\":\"unsupported_grant_type\"}\n"},
      {"no body", "", "{\"error\":\"unsupported_grant_type\"}\n"},
      {"no code", "grant_type=authorization_code", "{\"error\":\"invalid_grant\"}\n"},
  };
  for (const Case& c : cases) {
    auto response = handle_oauth_token(*h.server, c.body, h.now());
    EXPECT_EQ(answer_of(response).status, 400) << c.label;
    EXPECT_EQ(body_of(response), c.expected) << c.label;
  }
  EXPECT_FALSE(find_token(h.tokens(), access)->revoked) << "refusals of strangers revoke nothing";

  std::string refresh = json_member(tokens, "refresh_token");
  h.clock.advance(2592000);
  EXPECT_EQ(body_of(h.refresh(refresh)), refused) << "past the refresh lifetime";
}

}  // namespace
}  // namespace quillbox::mcp
