// The web-search tools through the built binary's stdio server: listed for the agent, and calls
// that reach the service with the vault's key, wherever the key was put. The stand-in for the
// service lives on a test address in a network namespace the test makes, as the client refuses
// loopback and private base URLs unless the server was started to allow them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "testing/cli_vault.hpp"
#include "testing/private_network.hpp"
#include "testing/scripted_http_server.hpp"

namespace quillbox::test {
namespace {

constexpr std::string_view kServiceAddress = "203.0.113.10";
constexpr std::string_view kBody =
    R"({"model":"sonar-pro","choices":[{"message":{"content":"It is 42."}}],"citations":["https://a.example"]})";

class McpWebSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!network_.ready()) GTEST_SKIP() << network_.reason();
    service_ = std::make_unique<ScriptedServer>(
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody.size()) + "\r\n\r\n" +
            std::string(kBody),
        true, false, kServiceAddress);
    std::string base =
        "https://" + std::string(kServiceAddress) + ":" + std::to_string(service_->port());
    config_set({"security.value_approval", "off"});
    config_set({"mcp.perplexity.base_url", base});
    write_file(trust_ / "service.pem", service_->certificate());
  }

  void config_set(const std::vector<std::string>& words) {
    std::vector<std::string> all = {"config", "set"};
    all.insert(all.end(), words.begin(), words.end());
    RunResult set = vault_.run_unlocked(all);
    ASSERT_EQ(set.exit_status, 0) << set.err;
  }

  // `mcp --stdio --agent cli` with the JSON-RPC lines, trusting the stand-in's certificate; the
  // answer line of each request by its id.
  std::map<int, std::string> serve(const std::vector<std::string>& requests) {
    std::string input;
    for (const std::string& request : requests) input += request + "\n";
    std::vector<std::string> env = CliVault::passphrase_env(kVaultPassphrase);
    env.push_back("SSL_CERT_FILE=" + (trust_ / "service.pem").string());
    RunResult run = vault_.run({"mcp", "--stdio", "--agent", "cli"}, input, env);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    std::map<int, std::string> answers;
    for (std::size_t start = 0; start < run.out.size();) {
      std::size_t end = std::min(run.out.find('\n', start), run.out.size());
      std::string line = run.out.substr(start, end - start);
      if (std::size_t at = line.find(R"("id":)"); at != std::string::npos) {
        answers[std::stoi(line.substr(at + 5))] = line;
      }
      start = end + 1;
    }
    return answers;
  }

  static std::string search_call(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"perplexity_search",)"
           R"("arguments":{"query":"meaning"}}})";
  }

  std::string audit_log() const { return read_file(vault_.at("audit-cli.log")); }

  PrivateNetwork network_{kServiceAddress};
  // Made once the namespace is there: its address exists only inside it.
  std::unique_ptr<ScriptedServer> service_;
  CliVault vault_;
  TempDir trust_;
};

constexpr std::string_view kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})";
constexpr std::string_view kResult =
    R"("text":"{\"query\":\"meaning\",\"answer\":\"It is 42.\",\"model\":\"sonar-pro\",)"
    R"(\"citations\":[\"https://a.example\"]}")";

TEST_F(McpWebSearch, AnAgentSearchesThroughTheServerWithTheEntryPerplexity) {
  vault_.write_entry("perplexity", R"({"data":{"token":"pplx-vault-key"}})");
  std::map<int, std::string> answers = serve(
      {std::string(kInitialize), R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})",
       R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"include_all_tools":true}})",
       search_call(4)});
  // Not core tools: listed when the client asks for every tool.
  EXPECT_EQ(answers[2].find(R"("name":"perplexity_search")"), std::string::npos) << answers[2];
  EXPECT_NE(answers[3].find(R"("name":"perplexity_search")"), std::string::npos) << answers[3];
  EXPECT_NE(answers[3].find(R"("name":"perplexity_ask")"), std::string::npos) << answers[3];
  EXPECT_NE(answers[4].find(kResult), std::string::npos) << answers[4];
  std::string sent = service_->request();
  EXPECT_NE(sent.find("Authorization: Bearer pplx-vault-key\r\n"), std::string::npos) << sent;
  EXPECT_EQ(answers[4].find("pplx-vault-key"), std::string::npos);
  EXPECT_EQ(audit_log().find("pplx-vault-key"), std::string::npos);
  EXPECT_NE(audit_log().find(R"(query=\"meaning\", model=sonar-pro, citations=1)"),
            std::string::npos);
}

TEST_F(McpWebSearch, AKeySetWithConfigSetMovesIntoTheVaultAndIsUsedFromThere) {
  config_set({"mcp.perplexity.api_key", "pplx-set-key"});
  std::map<int, std::string> answers = serve({std::string(kInitialize), search_call(2)});
  EXPECT_NE(answers[2].find(kResult), std::string::npos) << answers[2];
  EXPECT_NE(service_->request().find("Authorization: Bearer pplx-set-key\r\n"), std::string::npos);
  std::string config = read_file(vault_.at("config.yaml"));
  EXPECT_EQ(config.find("pplx-set-key"), std::string::npos) << config;
  EXPECT_NE(config.find("api_key: quillbox://_config/"), std::string::npos) << config;
  EXPECT_EQ(audit_log().find("pplx-set-key"), std::string::npos);
}

}  // namespace
}  // namespace quillbox::test
