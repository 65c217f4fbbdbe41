#include "cli/server/approval_command.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "cli/server/approval_client.hpp"
#include "testing/background_command.hpp"
#include "testing/cli_vault.hpp"
#include "testing/serve_harness.hpp"

namespace quillbox::cli {
namespace {

ApprovalEntry sample_entry() {
  ApprovalEntry e;
  e.agent_name = "claude";
  e.path = "work/aws";
  e.write = false;
  e.reason = "deploy: needs the key";
  e.created_at = "2025-01-31T09:55:00.5Z";
  e.expires_at = "2025-01-31T10:00:00.123456Z";
  e.id = "apr-0123456789ab";
  e.status = "pending";
  return e;
}

TEST(ApprovalAnswers, ServerRefusalsAndDecodingFailures) {
  struct Case {
    std::string name;
    std::uint16_t status;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"conflict", 409, R"({"error":"approval request apr-1 already approved"})",
       "approval server: approval request apr-1 already approved"},
      {"blank error", 500, R"({"error":"   "})", "approval server returned HTTP 500"},
      {"plain text", 404, "404 page not found\n", "approval server returned HTTP 404"},
      {"missing requests", 200, "{}", "decode approval response: missing field `requests`"},
      {"empty body", 200, "", "decode approval response: EOF while parsing a value"},
      {"trailing bytes", 200, R"({"requests":[]} x)",
       "decode approval response: trailing characters"},
  };
  for (const Case& c : cases) {
    auto decoded = fetch_pending_approvals(c.status, c.body);
    ASSERT_FALSE(decoded.has_value()) << c.name;
    EXPECT_EQ(decoded.error().rfind(c.error, 0), 0u) << c.name << ": " << decoded.error();
  }
  auto repeated = post_approval_decision(200, R"({"outcome":{"id":"a","id":"b","status":"x"}})");
  ASSERT_FALSE(repeated.has_value());
  EXPECT_NE(repeated.error().find("duplicate field `id`"), std::string::npos);
}

TEST(ApprovalAnswers, ListOutputs) {
  auto entries = fetch_pending_approvals(
      200, R"({"requests":[{"agent_name":"claude","path":"work/aws","write":false,)"
           R"("reason":"deploy: needs the key","created_at":"2025-01-31T09:55:00.5Z",)"
           R"("expires_at":"2025-01-31T10:00:00.123456Z","id":"apr-0123456789ab",)"
           R"("status":"pending","extra":[1]}]})");
  ASSERT_TRUE(entries.has_value()) << entries.error();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(entries->front().decided_at, "0001-01-01T00:00:00Z");
  EXPECT_FALSE(entries->front().decided_by.has_value());

  EXPECT_EQ(write_approval_list_json(*entries),
            R"({"requests":[{"agent_name":"claude","path":"work/aws","write":false,)"
            R"("reason":"deploy: needs the key","created_at":"2025-01-31T09:55:00.5Z",)"
            R"("expires_at":"2025-01-31T10:00:00.123456Z","id":"apr-0123456789ab",)"
            R"("status":"pending","decided_at":"0001-01-01T00:00:00Z"}]})"
            "\n");
  EXPECT_EQ(write_approval_list_yaml(*entries),
            "requests:\n"
            "    - request:\n"
            "        agentname: claude\n"
            "        path: work/aws\n"
            "        write: false\n"
            "        reason: 'deploy: needs the key'\n"
            "        createdat: 2025-01-31T09:55:00.5Z\n"
            "        expiresat: 2025-01-31T10:00:00.123456Z\n"
            "      id: apr-0123456789ab\n"
            "      status: pending\n"
            "      decidedat: 0001-01-01T00:00:00Z\n"
            "      decidedby: \"\"\n");

  ApprovalEntry wide = sample_entry();
  wide.agent_name = "an-agent-name-longer-than-twenty";
  wide.expires_at = "soon";
  ApprovalEntry offset = sample_entry();
  offset.expires_at = "2025-01-31T12:00:00.9+02:00";
  EXPECT_EQ(write_approval_list_text({sample_entry(), wide, offset}),
            "REQUEST ID         AGENT                PATH                             WRITE  "
            "STATUS     EXPIRES\n"
            "apr-0123456789ab   claude               work/aws                         false  "
            "pending    2025-01-31T10:00:00Z\n"
            "apr-0123456789ab   an-agent-name-longer-than-twenty work/aws                         "
            "false  pending    soon\n"
            "apr-0123456789ab   claude               work/aws                         false  "
            "pending    2025-01-31T12:00:00+02:00\n");
  EXPECT_EQ(write_approval_list_text({}), "No pending approval requests.\n");
  EXPECT_EQ(write_approval_list_json({}), "{\"requests\":[]}\n");
  EXPECT_EQ(write_approval_list_yaml({}), "requests: []\n");
}

TEST(ApprovalAnswers, OutcomeOutputs) {
  auto outcome =
      post_approval_decision(200, R"({"outcome":{"id":"apr-1\"x","status":"approved"}})");
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(write_approval_outcome_text(*outcome), "Approval request \"apr-1\\\"x\" approved.\n");
  EXPECT_EQ(
      write_approval_outcome_json(*outcome),
      R"({"outcome":{"id":"apr-1\"x","status":"approved","decided_at":"0001-01-01T00:00:00Z"}})"
      "\n");
  outcome->decided_by = "local-cli";
  EXPECT_EQ(write_approval_outcome_yaml(*outcome),
            "outcome:\n    id: apr-1\"x\n    status: approved\n    decidedat: "
            "0001-01-01T00:00:00Z\n    decidedby: local-cli\n");
}

TEST(ApprovalCommand, DecideNeedsExactlyOneFlagBeforeAnythingElse) {
  for (bool both : {true, false}) {
    tree::Approval record{tree::Approval::Decide{"apr-1", both, both}};
    GlobalOptions globals;
    globals.vault = "/nonexistent/vault";
    auto ran = run_approval_command(record, globals);
    ASSERT_FALSE(ran.has_value());
    EXPECT_EQ(ran.error().message, "exactly one of --approve or --deny is required");
  }
}

TEST(LocalApprovalClient, TalksToTheRunningServer) {
  test::ServeHarness harness;
  harness.start_http();
  ASSERT_NE(harness.port(), 0) << harness.stderr_text();

  auto listed = call_local_approval_api(harness.vault(), "GET", "/api/v1/local/approvals");
  ASSERT_TRUE(listed.has_value()) << listed.error();
  auto entries = fetch_pending_approvals(listed->status, listed->body);
  ASSERT_TRUE(entries.has_value()) << entries.error();
  EXPECT_TRUE(entries->empty());

  auto decided = call_local_approval_api(harness.vault(), "POST",
                                         "/api/v1/local/approvals/apr-000000000000/approve");
  ASSERT_TRUE(decided.has_value()) << decided.error();
  auto outcome = post_approval_decision(decided->status, decided->body);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "approval server: approval request not found");

  // A different secret proves nothing.
  test::write_file(harness.dir() / "mcp-server.enroll-secret", std::string(32, 'z'));
  auto refused = call_local_approval_api(harness.vault(), "GET", "/api/v1/local/approvals");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 401);

  auto bad_method = call_local_approval_api(harness.vault(), "PUT", "/x");
  ASSERT_FALSE(bad_method.has_value());
  EXPECT_EQ(bad_method.error(), "unsupported local approval method PUT");
}

TEST(LocalApprovalClient, RefusesServersOffLoopbackAndMissingMetadata) {
  test::TempDir dir;
  auto missing = call_local_approval_api(dir.path().string(), "GET", "/x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), kServerNotFoundText);
  for (std::string bind : {"0.0.0.0", "192.168.1.10", "::ffff:127.0.0.1", "example.com"}) {
    test::write_file(dir / ".runtime-port", R"({"bind":")" + bind + R"(","port":8443})");
    auto refused = call_local_approval_api(dir.path().string(), "GET", "/x");
    ASSERT_FALSE(refused.has_value()) << bind;
    EXPECT_EQ(
        refused.error(),
        "approval CLI requires a server bound to loopback; running server is bound to " + bind);
  }
  test::write_file(dir / ".runtime-port", "8443");
  test::write_file(dir / "config.yaml", "mcp:\n  mtls_enabled: true\n");
  auto mtls = call_local_approval_api(dir.path().string(), "GET", "/x");
  ASSERT_FALSE(mtls.has_value());
  EXPECT_EQ(mtls.error(), "read server TLS certificate");
}

TEST(LocalApprovalClient, TlsSettingsFallBackToTheConfiguration) {
  test::TempDir dir;
  auto none = load_approval_client_tls(dir.path().string());
  ASSERT_TRUE(none.has_value());
  test::write_file(dir / "config.yaml", "vault: {}\n");
  auto defaults = load_approval_client_tls(dir.path().string());
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(defaults->certificate, (dir / "mcp-server.crt").string());
  EXPECT_FALSE(defaults->client_auth_required);

  test::write_file(dir / ".runtime-tls-cert",
                   R"({"certificate":"/srv/c.pem","client_auth_required":true,"client_key":""})");
  test::write_file(
      dir / "config.yaml",
      "mcp:\n  approval_tls_key_file: ' /k.pem '\n  approval_tls_cert_file: /c2.pem\n");
  auto completed = load_approval_client_tls(dir.path().string());
  ASSERT_TRUE(completed.has_value());
  EXPECT_EQ(completed->certificate, "/srv/c.pem");
  EXPECT_EQ(completed->client_key, "/k.pem");
  EXPECT_EQ(completed->client_certificate, "/c2.pem");
  std::filesystem::remove(dir / "config.yaml");
  auto lost = load_approval_client_tls(dir.path().string());
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error(), "could not find valid running server TLS metadata or config.yaml");
}

}  // namespace
}  // namespace quillbox::cli

namespace quillbox::cli {
namespace {

TEST(ApprovalCommand, ThroughTheBinary) {
  test::CliVault vault;
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"approval", "list"},
       1,
       "Error: could not find the running server — is 'quillbox serve' running?\n"},
      {{"approval", "decide", "apr-1"},
       1,
       "Error: exactly one of --approve or --deny is required\n"},
  };
  for (const Case& c : cases) {
    test::RunResult run = vault.run(c.words);
    EXPECT_EQ(run.exit_status, c.status) << c.words.back();
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), c.err) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace quillbox::cli

namespace quillbox::cli {
namespace {

// Runs openssl with the arguments, failing the test when it fails.
void openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  test::RunResult ran = test::run_program(argv);
  ASSERT_EQ(ran.exit_status, 0) << ran.err;
}

// A client certificate for the key, issued by the test CA for client authentication.
void issue_client_certificate(const test::TempDir& pki, const std::string& key,
                              const std::string& out) {
  openssl({"req", "-new", "-key", key, "-subj", "/CN=approval client", "-out",
           (pki / "client.csr").string()});
  test::write_file(pki / "client.ext", "extendedKeyUsage = clientAuth\n");
  openssl({"x509", "-req", "-in", (pki / "client.csr").string(), "-CA", (pki / "ca.pem").string(),
           "-CAkey", (pki / "ca.key").string(), "-CAcreateserial", "-days", "2", "-extfile",
           (pki / "client.ext").string(), "-out", out});
}

// A server started through the binary with --tls-ca demands a client certificate; the approval
// commands present the one configured for them, and refuse one made from the server's own key.
TEST(ApprovalCommand, PresentsItsClientCertificateToAServerThatDemandsOne) {
  test::CliVault vault;
  test::TempDir pki;
  const std::string ca = (pki / "ca.pem").string();
  const std::string client = (pki / "client.pem").string();
  const std::string client_key = (pki / "client.key").string();
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
           "-keyout", (pki / "ca.key").string(), "-subj", "/CN=approval client CA", "-days", "2",
           "-out", ca});
  openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
           client_key});
  issue_client_certificate(pki, client_key, client);
  std::string config = test::read_file(vault.at("config.yaml"));
  ASSERT_EQ(config.find("\nmcp:"), std::string::npos) << config;
  test::write_file(vault.at("config.yaml"), config + "mcp:\n  approval_tls_cert_file: " + client +
                                                "\n  approval_tls_key_file: " + client_key + "\n");

  test::Background server(vault, {"serve", "--bind", "127.0.0.1", "--port", "0", "--tls-ca", ca},
                          test::CliVault::passphrase_env(test::kVaultPassphrase));
  std::uint16_t port = 0;
  for (int i = 0; i < 500 && port == 0; ++i) {
    if (auto found = read_runtime_port(vault.dir().string()); found && *found) {
      port = (*found)->port;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ASSERT_NE(port, 0) << server.stderr_text();
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/api/v1/local/approvals";
  const std::string server_cert = vault.at("mcp-server.crt").string();

  // Without a certificate the server ends the handshake; with ours it answers (no proof: 401).
  test::RunResult bare = test::run_program({"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}",
                                            "--cacert", server_cert, url});
  EXPECT_NE(bare.exit_status, 0) << bare.out;
  test::RunResult with_cert =
      test::run_program({"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "--cacert",
                         server_cert, "--cert", client, "--key", client_key, url});
  EXPECT_EQ(with_cert.out, "401") << with_cert.err;

  test::RunResult listed = vault.run({"approval", "list"});
  EXPECT_EQ(listed.exit_status, 0) << listed.err;
  EXPECT_EQ(listed.out, "No pending approval requests.\n") << listed.err;
  test::RunResult decided = vault.run({"approval", "decide", "apr-000000000000", "--approve"});
  EXPECT_EQ(decided.exit_status, 1);
  EXPECT_TRUE(decided.err.starts_with("Error: approval server: approval request not found\n"))
      << decided.err;

  // The same CA's certificate over the server's own key pair is refused before any request.
  issue_client_certificate(pki, vault.at("mcp-server.key").string(), client);
  std::filesystem::copy_file(vault.at("mcp-server.key"), client_key,
                             std::filesystem::copy_options::overwrite_existing);
  test::RunResult reused = vault.run({"approval", "list"});
  EXPECT_EQ(reused.exit_status, 1);
  EXPECT_TRUE(reused.err.starts_with(
      "Error: approval CLI refuses to reuse the MCP server certificate identity as the approval "
      "client identity\n"))
      << reused.err;
}

}  // namespace
}  // namespace quillbox::cli
