// The `mcp` command through the built binary: its refusals, the read-only stdio server of a
// locked vault, and the signals that end a running server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "cli/server/runtime_files.hpp"
#include "testing/background_command.hpp"
#include "testing/cli_vault.hpp"

namespace quillbox::cli {
namespace {

using namespace std::chrono_literals;
using test::Background;
using test::CliVault;
using test::RunResult;

TEST(McpCommand, RefusalsBeforeTheVaultIsOpened) {
  test::QuillboxHome home;
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string err;
  };
  const std::string token_text = "This command is deprecated in v4.0. Use: quillbox agent token ";
  const Case cases[] = {
      {{"mcp", "--allow-locked"}, 1, "Error: --allow-locked is only supported in --stdio mode\n"},
      {{"mcp", "--bind", ""},
       1,
       "Error: --bind must not be empty; use '127.0.0.1' for localhost-only\n"},
      {{"mcp", "--stdio"}, 1, "Error: --agent is required in --stdio mode\n"},
      {{"serve", "--stdio"},
       1,
       "Warning: 'quillbox serve' is deprecated, use 'quillbox mcp' instead.\nError: --agent is "
       "required in --stdio mode\n"},
      {{"mcp", "oauth"}, 9, "Error: `quillbox mcp oauth` needs an action: approve --flow <id>\n"},
      {{"mcp", "token"},
       2,
       "Error: " + token_text +
           "<new|list|revoke|rotate> <name>\nTry: quillbox find <search-term>\n"},
      {{"mcp", "token", "create"},
       2,
       "Error: " + token_text + "new <name>\nTry: quillbox find <search-term>\n"},
  };
  for (const Case& c : cases) {
    RunResult run = home.run(c.words);
    EXPECT_EQ(run.exit_status, c.status) << c.words.back();
    EXPECT_EQ(run.err, c.err) << c.words.back();
    EXPECT_EQ(run.out, "") << c.words.back();
  }
}

TEST(McpCommand, ALockedVaultServesReadOnlyOverStdio) {
  CliVault vault;
  std::string input =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_entries"}})"
      "\n";
  RunResult run = vault.run({"mcp", "--stdio", "--allow-locked", "--agent", "cli"}, input);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err,
            "Vault is locked; starting MCP server in read-only mode. Run 'quillbox unlock' to "
            "enable vault tools.\n");
  EXPECT_NE(run.out.find(R"("id":1,"result")"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("vault locked: run 'quillbox unlock' first"), std::string::npos);

  RunResult refused = vault.run({"mcp", "--stdio", "--agent", "cli"}, input);
  EXPECT_EQ(refused.exit_status, 4) << refused.err;
  EXPECT_EQ(refused.err.rfind("Error: stdio server: ", 0), std::string::npos) << refused.err;
  EXPECT_EQ(refused.out, "");
}

TEST(McpCommand, AnAgentWhoseRuntimeCannotBeBuiltIsRefused) {
  struct Case {
    std::string agents;  // added under "agents:"
    std::string policy;  // "policies/a.yaml" when not empty
    std::string agent;
    std::string cause;
  };
  const Case cases[] = {
      {"    nothing:\n        allowed_tools: [nope]\n", "", "nothing",
       "create MCP runtime: MCP runtime tool registry is empty"},
      {"", "version: \"1\"\nrules: []\n", "cli",
       "validate policy file: policy must contain at least one rule"},
      {"", "rules: [\n", "cli",
       "parse policy file: while parsing a flow node: did not find expected node content at line "
       "2 column 1"},
  };
  for (const Case& c : cases) {
    CliVault vault;
    std::string config = test::read_file(vault.at("config.yaml"));
    config.insert(config.find("agents:\n") + 8, c.agents);
    test::write_file(vault.at("config.yaml"), config);
    if (!c.policy.empty()) {
      std::filesystem::create_directories(vault.at("policies"));
      test::write_file(vault.at("policies/a.yaml"), c.policy);
    }
    RunResult run = vault.run_unlocked({"mcp", "--stdio", "--agent", c.agent}, "\n");
    EXPECT_EQ(run.exit_status, 1) << c.cause;
    EXPECT_EQ(run.err, "Error: stdio server: failed to create MCP server: " + c.cause + "\n");
    EXPECT_EQ(run.out, "");
  }
}

TEST(McpCommand, BadInputIsAnsweredAndWritesNothing) {
  CliVault vault;
  std::string commits = test::run_program({"git", "-C", vault.dir().string(), "log"}).out;
  std::set<std::string> entries = test::names_in(vault.at("entries"));
  Background server(vault, {"mcp", "--stdio", "--agent", "cli"},
                    CliVault::passphrase_env(test::kVaultPassphrase));
  auto call = [](int id, std::string_view params) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":)" + std::string(params) + "}\n";
  };
  server.send(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
      "\n");
  EXPECT_NE(server.read_line().find(R"("id":1,"result")"), std::string::npos);
  struct Case {
    std::string line;
    std::string answer;
  };
  const Case cases[] = {
      {"{not json\n",
       R"({"error":{"data":"key must be a string at line 1 column 2","message":"Parse error",)"
       R"("code":-32700},"jsonrpc":"2.0"})"},
      {call(3, R"({"name":"nope"})"),
       R"({"error":{"message":"unknown tool: nope","code":-32603},"jsonrpc":"2.0","id":3})"},
      {call(4, R"({"name":"set_entry_field","arguments":{"path":5,"field":"f","value":"v"}})"),
       R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"text":"argument \"path\" is not a )"
       R"(string","type":"text"}],"isError":true}})"},
      {call(5, R"({"name":"set_entry_field","arguments":[1]})"),
       R"({"error":{"message":"parse arguments: json: cannot unmarshal array into Go value of )"
       R"(type map[string]interface {}","code":-32603},"jsonrpc":"2.0","id":5})"},
      {call(6, R"({"name":5})"),
       R"({"error":{"data":"json: cannot unmarshal number into Go struct field .name of type )"
       R"(string","message":"Invalid params","code":-32602},"jsonrpc":"2.0","id":6})"},
      {call(7, R"({"name":"set_entry_field","arguments":{"path":"web/x","field":"f","value":")" +
                   std::string(8 * 1024 * 1024, 'a') + R"("}})"),
       R"({"error":{"message":"MCP frame exceeds 8 MiB limit","code":-32600},"jsonrpc":"2.0"})"},
  };
  for (const Case& c : cases) {
    server.send(c.line);
    EXPECT_EQ(server.read_line(), c.answer) << c.line.substr(0, 100);
  }
  server.send(call(8, R"({"name":"health"})"));
  EXPECT_NE(server.read_line().find(R"(\"status\":\"healthy\")"), std::string::npos);
  server.signal(SIGQUIT);
  EXPECT_NE(server.wait_exit(10s), -1);
  EXPECT_EQ(test::run_program({"git", "-C", vault.dir().string(), "log"}).out, commits);
  EXPECT_EQ(test::names_in(vault.at("entries")), entries);
}

TEST(McpCommand, SigquitEndsAStdioServerBlockedOnInput) {
  CliVault vault;
  Background server(vault, {"mcp", "--stdio", "--allow-locked", "--agent", "cli"}, {});
  server.send(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
      "\n");
  EXPECT_NE(server.read_line().find(R"("id":1)"), std::string::npos);
  server.signal(SIGQUIT);
  int status = server.wait_exit(5s);
  ASSERT_NE(status, -1) << "still running";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(server.stderr_text().find("Received SIGQUIT, shutting down gracefully...\n"),
            std::string::npos);
}

// Whether the server published its runtime files within 10 s (the TLS record comes last).
bool wait_for_runtime_files(const CliVault& vault) {
  for (int i = 0; i < 500; ++i) {
    if (std::filesystem::exists(vault.at(".runtime-tls-cert"))) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(McpCommand, SignalsStopTheHttpServerAndRemoveItsRuntimeFiles) {
  for (int signal : {SIGINT, SIGTERM, SIGQUIT}) {
    CliVault vault;
    Background server(vault, {"mcp", "--port", "0"},
                      CliVault::passphrase_env(test::kVaultPassphrase));
    ASSERT_TRUE(wait_for_runtime_files(vault)) << server.stderr_text();
    auto port = read_runtime_port(vault.dir().string());
    ASSERT_TRUE(port && *port);
    EXPECT_NE((*port)->port, 0);
    server.signal(signal);
    int status = server.wait_exit(15s);
    ASSERT_NE(status, -1) << "still running";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(std::filesystem::exists(vault.at(".runtime-port")));
    EXPECT_FALSE(std::filesystem::exists(vault.at(".runtime-tls-cert")));
    std::string err = server.stderr_text();
    EXPECT_NE(err.find("MCP server listening on 127.0.0.1:"), std::string::npos) << err;
    EXPECT_EQ(err.find("Received SIGQUIT") != std::string::npos, signal == SIGQUIT) << err;
  }
}

// A server whose only token is the environment's announces itself only once it can serve, and
// removes its runtime files when it stops.
TEST(McpCommand, AnEnvironmentTokenAloneServes) {
  CliVault vault;
  std::vector<std::string> env = CliVault::passphrase_env(test::kVaultPassphrase);
  env.push_back("QUILLBOX_MCP_TOKEN=env-only-token-0123456789abcdef");
  Background server(vault, {"mcp", "--port", "0"}, env);
  ASSERT_TRUE(wait_for_runtime_files(vault)) << server.stderr_text();
  auto port = read_runtime_port(vault.dir().string());
  ASSERT_TRUE(port && *port);
  auto tls = read_runtime_tls(vault.dir().string());
  ASSERT_TRUE(tls.has_value());
  RunResult health = test::run_program(
      {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--cacert", tls->certificate,
       "https://127.0.0.1:" + std::to_string((*port)->port) + "/health"});
  EXPECT_EQ(health.out, "200") << health.err << server.stderr_text();

  server.signal(SIGTERM);
  int status = server.wait_exit(15s);
  ASSERT_NE(status, -1) << "still running";
  std::string err = server.stderr_text();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << err;
  EXPECT_EQ(err.find("Error:"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(vault.at(".runtime-port")));
  EXPECT_FALSE(std::filesystem::exists(vault.at(".runtime-tls-cert")));
}

}  // namespace
}  // namespace quillbox::cli
