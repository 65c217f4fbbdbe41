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
       token_text + "<new|list|revoke|rotate> <name>\nError: " + token_text +
           "<new|list|revoke|rotate> <name>\nError: " + token_text +
           "<new|list|revoke|rotate> <name>\nTry: quillbox find <search-term>\n"},
      {{"mcp", "token", "create"},
       2,
       token_text + "new <name>\nError: " + token_text + "new <name>\nError: " + token_text +
           "new <name>\nTry: quillbox find <search-term>\n"},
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

TEST(McpCommand, SignalsStopTheHttpServerAndRemoveItsRuntimeFiles) {
  for (int signal : {SIGTERM, SIGQUIT}) {
    CliVault vault;
    Background server(vault, {"mcp", "--port", "0"},
                      CliVault::passphrase_env(test::kVaultPassphrase));
    bool published = false;
    for (int i = 0; i < 500 && !published; ++i) {
      published = std::filesystem::exists(vault.at(".runtime-tls-cert"));
      if (!published) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(published) << server.stderr_text();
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

}  // namespace
}  // namespace quillbox::cli
