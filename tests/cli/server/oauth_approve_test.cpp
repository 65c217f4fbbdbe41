#include "cli/server/oauth_approve.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/gate/approval_key.hpp"
#include "core/gate/oauth_pending.hpp"
#include "core/session_cache.hpp"
#include "mcp/guards/oauth_flows.hpp"
#include "store/registries/oauth_clients.hpp"
#include "testing/serve_harness.hpp"

namespace quillbox::cli {
namespace {

constexpr std::string_view kFlow =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

struct Outcome {
  std::uint8_t status = 0;
  std::string out;
  std::string err;
};

Outcome approve_flow(test::ServeHarness& harness, std::string_view flow, bool json) {
  Outcome outcome;
  OAuthApproveServices services;
  services.keyring = harness.keyring();
  services.out = [&](std::string_view text) { outcome.out += text; };
  services.err = [&](std::string_view text) { outcome.err += text; };
  outcome.status = run_mcp_oauth_approve(harness.vault(), std::nullopt, flow, json, services);
  return outcome;
}

// A registered client and its pending flow, sealed with the server's approval key.
std::string pending_flow(test::ServeHarness& harness) {
  WallTime now = system_clock().now();
  auto client =
      store::register_oauth_client(harness.vault(), {"http://user@127.0.0.1:8765/cb"}, now);
  EXPECT_TRUE(client.has_value());
  std::string canonical = std::filesystem::canonical(harness.dir().path()).string();
  auto key = core::load_or_create_approval_key(
      *harness.keyring(), core::session_item_name(canonical, core::kGateKeyItem));
  EXPECT_TRUE(key.has_value());
  core::OAuthRequest request{
      client->client_id,   "http://user@127.0.0.1:8765/cb", {}, "tester", "state-1",
      std::string(43, 'A')};
  auto now_s = static_cast<std::uint64_t>(now.seconds);
  auto record =
      core::seal_oauth_pending_record(request, kFlow, now_s, now_s + 300, ByteView(key->span()));
  EXPECT_TRUE(record.has_value());
  EXPECT_TRUE(mcp::write_oauth_pending_file(harness.vault(), *record).has_value());
  return client->client_id;
}

TEST(OAuthApprove, GrantsAPendingFlowOfTheRunningServer) {
  test::ServeHarness harness;
  test::write_file(harness.dir() / "identity.age", "placeholder\n");
  harness.start_http();
  ASSERT_NE(harness.port(), 0) << harness.stderr_text();
  std::string client = pending_flow(harness);

  std::string upper(kFlow);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Outcome outcome = approve_flow(harness, upper, true);
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.out.rfind(R"({"agent_name":"tester","client_id":")" + client +
                                  R"(","flow_id":")" + upper + R"(","manifest_sha256":")",
                              0),
            0u)
      << outcome.out;
  EXPECT_NE(outcome.out.find(R"("method":"touch_id","status":"approved"})"), std::string::npos);

  // The text form; the pending file is the server's to remove.
  Outcome again = approve_flow(harness, kFlow, false);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "Approved OAuth flow " + std::string(kFlow) + " for client " + client +
                           " (agent tester); the browser completes the grant.\n");
}

TEST(OAuthApprove, Refusals) {
  test::ServeHarness harness;
  test::write_file(harness.dir() / "identity.age", "placeholder\n");
  struct Case {
    std::string name;
    std::string flow;
    int status;
    std::string json_prefix;
  };
  const Case cases[] = {
      {"63 digits", std::string(kFlow.substr(1)), 9, R"({"error":"oauth_flow_invalid",)"},
      {"not hexadecimal", "g" + std::string(kFlow.substr(1)), 9,
       R"({"error":"oauth_flow_invalid",)"},
      {"no server", std::string(kFlow), 1,
       R"({"error":"approval_handoff_failed","error_description":"could not find the running server's port — is `quillbox mcp` running?","exit_code":1})"},
  };
  for (const Case& c : cases) {
    Outcome outcome = approve_flow(harness, c.flow, true);
    EXPECT_EQ(outcome.status, c.status) << c.name;
    EXPECT_EQ(outcome.out.rfind(c.json_prefix, 0), 0u) << c.name << ": " << outcome.out;
    EXPECT_EQ(outcome.err, "") << c.name;
  }
  test::write_file(harness.dir() / ".runtime-port", "8443");
  Outcome missing = approve_flow(harness, kFlow, false);
  EXPECT_EQ(missing.status, 9);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err.rfind("Error: ", 0), 0u);
}

TEST(OAuthApprove, RedirectHost) {
  EXPECT_EQ(redirect_host("http://user:pw@127.0.0.1:8765/cb?x=1#y"), "127.0.0.1:8765");
  EXPECT_EQ(redirect_host("https://app.example/path"), "app.example");
  EXPECT_EQ(redirect_host("myapp:/callback"), "myapp:");
}

}  // namespace
}  // namespace quillbox::cli
