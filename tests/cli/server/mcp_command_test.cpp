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
#include "testing/cli_vault.hpp"

namespace quillbox::cli {
namespace {

using namespace std::chrono_literals;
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

// A server started in the background with pipes on its three descriptors.
class Background {
 public:
  Background(const CliVault& vault, const std::vector<std::string>& words,
             std::vector<std::string> env) {
    EXPECT_EQ(::pipe2(in_, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err_, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out_, O_CLOEXEC), 0);
    std::vector<std::string> vars = {
        "HOME=" + vault.home().home().string(), "PATH=/usr/bin:/bin",
        "QUILLBOX_TEST_KEYRING=memory",         "QUILLBOX_VAULT=" + vault.dir().string(),
        "QUILLBOX_NO_PIPE_WARNING=1",           "QUILLBOX_NO_ENV_WARNING=1"};
    vars.insert(vars.end(), env.begin(), env.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(vault.home().home().c_str()) != 0) ::_exit(126);
      ::dup2(in_[0], 0);
      ::dup2(out_[1], 1);
      ::dup2(err_[1], 2);
      std::vector<char*> argv{const_cast<char*>(QUILLBOX_BINARY)};
      for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (auto& v : vars) envp.push_back(v.data());
      envp.push_back(nullptr);
      ::execve(QUILLBOX_BINARY, argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(in_[0]);
    ::close(out_[1]);
    ::close(err_[1]);
  }
  ~Background() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      (void)wait_exit(5s);
    }
    ::close(in_[1]);
    ::close(out_[0]);
    ::close(err_[0]);
  }

  void send(std::string_view text) { (void)::write(in_[1], text.data(), text.size()); }
  // One line of standard output, waiting up to 10 s.
  std::string read_line() {
    std::string line;
    char c = 0;
    pollfd p{out_[0], POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0 && ::read(out_[0], &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  void signal(int s) { ::kill(pid_, s); }
  // The wait status, or -1 when the process did not end in time.
  int wait_exit(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return status;
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  std::string stderr_text() {
    std::string out;
    char buffer[4096];
    ::fcntl(err_[0], F_SETFL, O_NONBLOCK);
    ssize_t n = 0;
    while ((n = ::read(err_[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
    return out;
  }

 private:
  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
  int err_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool reaped_ = false;
};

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
