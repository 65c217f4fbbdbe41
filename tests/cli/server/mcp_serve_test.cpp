#include "cli/server/mcp_serve.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "base/clock.hpp"
#include "cli/server/server_secrets.hpp"
#include "testing/serve_harness.hpp"

namespace quillbox::cli {
namespace {

using test::ServeHarness;

constexpr std::string_view kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})";

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  void close_end(int i) {
    ::close(fds[i]);
    fds[i] = -1;
  }
  int fds[2] = {-1, -1};
};

std::string drain(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

TEST(McpServeStdio, ServesTheAgentOverStandardInputAndOutput) {
  ServeHarness harness;
  Pipe in;
  Pipe out;
  std::string input =
      std::string(kInitialize) + "\n" +
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n" +
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_entries","arguments":{}}})"
      "\n" +
      R"({"jsonrpc":"2.0","id":3,"method":"ping"})";  // no line feed: dropped
  ASSERT_EQ(::write(in.fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  in.close_end(1);

  ServeServices services = harness.services();
  services.stdin_fd = in.fds[0];
  services.stdout_fd = out.fds[1];
  std::atomic<bool> stop{false};
  services.stdio_shutdown = &stop;
  McpServeInputs inputs;
  inputs.vault_dir = harness.vault();
  inputs.stdio = true;
  auto served = run_mcp_serve(inputs, services);
  ASSERT_TRUE(served.has_value()) << served.error();
  out.close_end(1);
  std::string answers = drain(out.fds[0]);

  EXPECT_NE(answers.find(R"("id":1)"), std::string::npos) << answers;
  EXPECT_NE(answers.find("ran list_entries"), std::string::npos) << answers;
  EXPECT_EQ(answers.find(R"("id":3)"), std::string::npos) << answers;
  EXPECT_EQ(harness.transports(), std::vector<std::string>{"stdio"});
  EXPECT_FALSE(std::filesystem::exists(harness.dir() / ".runtime-port"));
}

TEST(McpServeStdio, RefusesAnUnknownAgentAndAMissingConfiguration) {
  ServeHarness harness;
  McpServeInputs inputs;
  inputs.vault_dir = harness.vault();
  inputs.stdio = true;
  inputs.agent = "nobody";
  auto served = run_mcp_serve(inputs, harness.services());
  ASSERT_FALSE(served.has_value());
  EXPECT_EQ(served.error(), "failed to create MCP server: agent nobody not found");

  std::filesystem::remove(harness.dir() / "config.yaml");
  served = run_mcp_serve(inputs, harness.services());
  ASSERT_FALSE(served.has_value());
  EXPECT_EQ(served.error().rfind("load vault config: ", 0), 0u) << served.error();
}

TEST(McpServeStdio, TheLockedServerAnswersToolCallsAsLocked) {
  ServeHarness harness;
  Pipe in;
  Pipe out;
  std::string input =
      std::string(kInitialize) + "\n" +
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_entries","arguments":{}}})"
      "\n";
  ASSERT_EQ(::write(in.fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  in.close_end(1);
  ServeServices services = harness.services();
  services.stdin_fd = in.fds[0];
  services.stdout_fd = out.fds[1];
  std::atomic<bool> stop{false};
  services.stdio_shutdown = &stop;
  ASSERT_TRUE(run_locked_stdio_server(harness.vault(), services).has_value());
  out.close_end(1);
  std::string answers = drain(out.fds[0]);
  EXPECT_NE(answers.find("vault locked"), std::string::npos) << answers;
}

TEST(McpServeHttp, ServesAgentsHealthAndTheLocalApprovalApiOverTls) {
  ServeHarness harness;
  test::write_file(harness.dir() / "mcp-token", "legacy-secret-token\n");
  harness.start_http();
  ASSERT_NE(harness.port(), 0) << harness.stderr_text();

  auto port = read_runtime_port(harness.vault());
  ASSERT_TRUE(port.has_value() && port->has_value());
  EXPECT_EQ((*port)->bind, "127.0.0.1");
  auto tls = read_runtime_tls(harness.vault());
  ASSERT_TRUE(tls.has_value());
  EXPECT_EQ(tls->certificate,
            std::filesystem::canonical(harness.dir() / "mcp-server.crt").string());

  auto health = harness.request("GET", "/health");
  ASSERT_TRUE(health.has_value()) << health.error() << harness.stderr_text();
  EXPECT_EQ(health->status, 200);

  auto unauthenticated = harness.request("POST", "/mcp", {{"Content-Type", "application/json"}},
                                         std::string(kInitialize));
  ASSERT_TRUE(unauthenticated.has_value());
  EXPECT_EQ(unauthenticated->status, 401);

  auto initialized = harness.request("POST", "/mcp",
                                     {{"Content-Type", "application/json"},
                                      {"Accept", "application/json, text/event-stream"},
                                      {"Authorization", "Bearer legacy-secret-token"},
                                      {"X-Orvanel-Agent", "tester"}},
                                     std::string(kInitialize));
  ASSERT_TRUE(initialized.has_value()) << initialized.error();
  EXPECT_EQ(initialized->status, 200) << test::body_text(*initialized);
  EXPECT_NE(test::body_text(*initialized).find("protocolVersion"), std::string::npos);
  EXPECT_EQ(harness.transports(), std::vector<std::string>{"http"});

  auto secret = load_enroll_secret(harness.vault());
  ASSERT_TRUE(secret.has_value());
  std::string stamp = *format_enroll_timestamp(system_clock().now());
  auto approvals =
      harness.request("GET", "/api/v1/local/approvals",
                      {{"X-Enroll-Timestamp", stamp},
                       {"X-Enroll-Proof", compute_enroll_proof(ByteView(secret->span()), stamp)}});
  ASSERT_TRUE(approvals.has_value()) << approvals.error();
  EXPECT_EQ(approvals->status, 200);
  EXPECT_EQ(test::body_text(*approvals), "{\"requests\":[]}\n");

  ASSERT_TRUE(harness.stop().has_value());
  std::string err = harness.stderr_text();
  EXPECT_NE(err.find("MCP server listening on 127.0.0.1:" + std::to_string(harness.port())),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("WARNING: legacy MCP token migrated"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(harness.dir() / "mcp-token"));
}

TEST(McpServeHttp, CleartextNeedsTheConfirmationAndLoopback) {
  ServeHarness harness(std::string(test::kServeConfig) + "mcp:\n  allow_insecure_bind: true\n");
  test::write_file(harness.dir() / ".runtime-tls-cert", "{}");
  Pipe in;
  std::string answer = "  YES \n";
  ASSERT_EQ(::write(in.fds[1], answer.data(), answer.size()), 7);
  ServeServices services = harness.services();
  services.stdin_fd = in.fds[0];
  McpServeInputs inputs;
  inputs.vault_dir = harness.vault();
  inputs.port = 0;
  inputs.keyring = std::make_shared<core::MemoryKeyring>();
  inputs.bind = "192.0.2.1";
  auto refused = run_mcp_serve(inputs, services);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "MCP HTTP listener requires TLS when binding off loopback");
  EXPECT_FALSE(std::filesystem::exists(harness.dir() / ".runtime-tls-cert"));
  EXPECT_NE(harness.stderr_text().find("[y/N] "), std::string::npos);
}

TEST(McpServeHttp, StartRefusals) {
  struct Case {
    std::string name;
    std::string config;  // appended under "mcp:"
    std::string bind;
    std::string tls_ca;
    std::string error;
  };
  const Case cases[] = {
      {"wildcard v4", "", "0.0.0.0", "",
       "MCP HTTP wildcard binds are unavailable; choose a concrete IP"},
      {"wildcard v6", "", "::", "",
       "MCP HTTP wildcard binds are unavailable; choose a concrete IP"},
      {"host name", "", "example.com", "", "MCP HTTP bind address must be an IP"},
      {"insecure with mTLS", "  allow_insecure_bind: true\n", "127.0.0.1", "/ca.pem",
       "http server: refusing MCP.allow_insecure_bind=true with MCP.mtls_enabled=true: mTLS "
       "requires TLS"},
      {"only a certificate", "  tls_cert_file: /c.pem\n  allow_insecure_bind: true\n", "127.0.0.1",
       "", "http server: MCP HTTP requires both TLS certificate and key"},
  };
  for (const Case& c : cases) {
    ServeHarness harness(std::string(test::kServeConfig) + "mcp:\n" + c.config);
    Pipe in;
    ASSERT_EQ(::write(in.fds[1], "y\n", 2), 2);
    ServeServices services = harness.services();
    services.stdin_fd = in.fds[0];
    McpServeInputs inputs;
    inputs.vault_dir = harness.vault();
    inputs.port = 0;
    inputs.keyring = std::make_shared<core::MemoryKeyring>();
    inputs.bind = c.bind;
    inputs.tls_ca = c.tls_ca;
    auto served = run_mcp_serve(inputs, services);
    ASSERT_FALSE(served.has_value()) << c.name;
    EXPECT_EQ(served.error(), c.error) << c.name;
    EXPECT_FALSE(std::filesystem::exists(harness.dir() / ".runtime-port")) << c.name;
  }
}

TEST(McpServeHttp, InsecureBindConfirmation) {
  struct Case {
    std::string input;
    std::optional<std::string> error;
  };
  const std::string refused =
      "insecure bind not confirmed; set MCP.allow_insecure_bind=false to use TLS (auto-generated "
      "self-signed certificate)";
  const Case cases[] = {
      {"y\n", std::nullopt},
      {" Yes \n", std::nullopt},
      {"n\n", refused},
      {"\n", refused},
      {"", "read insecure bind confirmation: EOF"},
      {"yes", "read insecure bind confirmation: EOF"},
      {std::string(300, 'y'), "read insecure bind confirmation: input exceeds 256 bytes"},
  };
  for (const Case& c : cases) {
    Pipe in;
    ASSERT_EQ(::write(in.fds[1], c.input.data(), c.input.size()),
              static_cast<ssize_t>(c.input.size()));
    in.close_end(1);
    std::string prompts;
    auto confirmed =
        confirm_insecure_bind(in.fds[0], [&](std::string_view text) { prompts += text; });
    EXPECT_EQ(confirmed.has_value(), !c.error.has_value()) << c.input;
    if (c.error && !confirmed) {
      EXPECT_EQ(confirmed.error(), *c.error) << c.input;
    }
    EXPECT_NE(prompts.find("[y/N] "), std::string::npos);
  }
}

TEST(McpServe, OAuthAgentChoice) {
  core::Config config;
  config.default_agent = "main";
  EXPECT_EQ(select_oauth_or_default_agent(config), "main");
  config.agents["OAuth"] = {};
  EXPECT_EQ(select_oauth_or_default_agent(config), "main");
  config.agents["oauth"] = {};
  EXPECT_EQ(select_oauth_or_default_agent(config), "oauth");
}

}  // namespace
}  // namespace quillbox::cli
