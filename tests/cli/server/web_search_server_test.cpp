// The web-search tools through the built binary's stdio server: listed for the agent, and a
// call that reaches the service with the vault's key. The stand-in for the service lives on a
// test address in a network namespace the test makes, as the client refuses loopback and
// private base URLs unless the server was started to allow them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/cli_vault.hpp"
#include "testing/private_network.hpp"
#include "testing/scripted_http_server.hpp"

namespace quillbox::test {
namespace {

constexpr std::string_view kServiceAddress = "203.0.113.10";

TEST(McpWebSearch, AnAgentSearchesThroughTheServerWithTheVaultsKey) {
  PrivateNetwork network(kServiceAddress);
  if (!network.ready()) GTEST_SKIP() << network.reason();
  std::string body =
      R"({"model":"sonar-pro","choices":[{"message":{"content":"It is 42."}}],"citations":["https://a.example"]})";
  ScriptedServer service(
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body, true,
      false, kServiceAddress);
  CliVault vault;
  std::string base =
      "https://" + std::string(kServiceAddress) + ":" + std::to_string(service.port());
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"config", "set", "security.value_approval", "off"},
        std::vector<std::string>{"config", "set", "mcp.perplexity.base_url", base}}) {
    RunResult set = vault.run_unlocked(words);
    ASSERT_EQ(set.exit_status, 0) << set.err;
  }
  vault.write_entry("perplexity", R"({"data":{"token":"pplx-vault-key"}})");
  // The server trusts the stand-in's own certificate.
  TempDir trust;
  write_file(trust / "service.pem", service.certificate());

  std::string input =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"include_all_tools":true}})"
      "\n"
      R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"perplexity_search",)"
      R"("arguments":{"query":"meaning"}}})"
      "\n";
  std::vector<std::string> env = CliVault::passphrase_env(kVaultPassphrase);
  env.push_back("SSL_CERT_FILE=" + (trust / "service.pem").string());
  RunResult run = vault.run({"mcp", "--stdio", "--agent", "cli"}, input, env);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  // The answer line of each request.
  auto answer = [&run](int id) {
    std::string mark = R"("id":)" + std::to_string(id) + ",";
    std::size_t at = run.out.find(mark);
    if (at == std::string::npos) return std::string();
    std::size_t start = run.out.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    return run.out.substr(start, run.out.find('\n', at) - start);
  };
  // Not core tools: listed when the client asks for every tool.
  EXPECT_EQ(answer(2).find(R"("name":"perplexity_search")"), std::string::npos) << answer(2);
  EXPECT_NE(answer(3).find(R"("name":"perplexity_search")"), std::string::npos) << answer(3);
  EXPECT_NE(answer(3).find(R"("name":"perplexity_ask")"), std::string::npos) << answer(3);
  EXPECT_NE(answer(4).find(R"("text":"{\"query\":\"meaning\",\"answer\":\"It is 42.\",)"
                           R"(\"model\":\"sonar-pro\",\"citations\":[\"https://a.example\"]}")"),
            std::string::npos)
      << run.out;
  std::string sent = service.request();
  EXPECT_NE(sent.find("Authorization: Bearer pplx-vault-key\r\n"), std::string::npos) << sent;
  EXPECT_EQ(run.out.find("pplx-vault-key"), std::string::npos);
  EXPECT_EQ(read_file(vault.at("audit-cli.log")).find("pplx-vault-key"), std::string::npos);
  EXPECT_NE(read_file(vault.at("audit-cli.log")).find(R"(query=\"meaning\", model=sonar-pro)"),
            std::string::npos);
}

}  // namespace
}  // namespace quillbox::test
