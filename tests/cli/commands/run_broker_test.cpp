// `run --broker` through the built binary: the child behind a broker of its own, and the broker
// ending with the child however the child ends. The upstream lives on a test address in a
// network namespace the test makes, as the broker refuses loopback and private upstreams.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/cli_vault.hpp"
#include "testing/fake_dns_server.hpp"
#include "testing/private_network.hpp"
#include "testing/scripted_http_server.hpp"

namespace quillbox::test {
namespace {

constexpr std::string_view kUpstreamAddress = "203.0.113.10";

// The session CA directories left in the vault.
std::vector<std::string> broker_ca_dirs(const CliVault& vault) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(vault.dir())) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".broker-ca-")) found.push_back(name);
  }
  return found;
}

TEST(RunBroker, ChildReachesTheUpstreamWithTheCredentialInjectedAndMasked) {
  PrivateNetwork network(kUpstreamAddress);
  if (!network.ready()) GTEST_SKIP() << network.reason();
  std::string body = "{\"seen\":\"Bearer tok-5ecret\"}";
  ScriptedServer upstream(
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body, true,
      false, kUpstreamAddress);
  std::string authority = std::string(kUpstreamAddress) + ":" + std::to_string(upstream.port());

  CliVault vault;
  std::filesystem::create_directories(vault.at("templates"));
  write_file(vault.at("templates/upstream.yaml"),
             "base_url: https://" + authority +
                 "\nauth_type: bearer\nentry_ref: api/cred\nallowed_methods: [GET]\n"
                 "allowed_endpoints: [\"/v1/*\"]\n");
  vault.write_entry("api/cred", R"({"data":{"token":"tok-5ecret"}})");
  // The broker trusts the upstream's own certificate; the child trusts the broker's CA.
  TempDir trust;
  write_file(trust / "upstream.pem", upstream.certificate());

  RunResult ran =
      vault.run_unlocked_under({},
                               {"run", "--broker", "--broker-templates", "upstream", "--", "curl",
                                "-sS", "--max-time", "20", "https://" + authority + "/v1/items"},
                               {"SSL_CERT_FILE=" + (trust / "upstream.pem").string()});
  EXPECT_EQ(ran.exit_status, 0) << ran.err;
  EXPECT_EQ(ran.out, "{\"seen\":\"***\"}") << ran.err;
  EXPECT_EQ(ran.err.find("tok-5ecret"), std::string::npos) << ran.err;
  std::string sent = upstream.request();
  EXPECT_TRUE(sent.starts_with("GET /v1/items HTTP/1.1\r\n")) << sent;
  EXPECT_NE(sent.find("Authorization: Bearer tok-5ecret\r\n"), std::string::npos) << sent;
  EXPECT_EQ(broker_ca_dirs(vault), std::vector<std::string>{});
}

// A template and a request naming the host in Unicode: the agent's client sends the IDNA form,
// the broker matches it to the template, resolves it and injects. The name is served by a DNS
// server inside the test's network, which the broker finds through a "/etc/resolv.conf" mounted
// over the system's one in a mount namespace of the broker's own.
TEST(RunBroker, AHostGivenInUnicodeIsIntercepted) {
  PrivateNetwork network(kUpstreamAddress);
  if (!network.ready()) GTEST_SKIP() << network.reason();
  FakeDnsServer dns(53);
  dns.add("xn--bcher-kva.example", {*mcp::IpAddress::parse(kUpstreamAddress)});
  std::string body = "{\"seen\":\"Bearer tok-5ecret\"}";
  ScriptedServer upstream(
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
      true, false, kUpstreamAddress, "xn--bcher-kva.example");
  std::string port = std::to_string(upstream.port());

  CliVault vault;
  std::filesystem::create_directories(vault.at("templates"));
  write_file(vault.at("templates/books.yaml"),
             "base_url: https://b\u00fccher.example:" + port +
                 "\nauth_type: bearer\nentry_ref: api/cred\nallowed_methods: [GET]\n");
  vault.write_entry("api/cred", R"({"data":{"token":"tok-5ecret"}})");
  TempDir trust;
  write_file(trust / "upstream.pem", upstream.certificate());
  write_file(trust / "resolv.conf", "nameserver 127.0.0.1\n");

  RunResult ran = vault.run_unlocked_under(
      {"unshare", "--mount", "sh", "-c",
       "mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"", (trust / "resolv.conf").string()},
      {"run", "--broker", "--broker-templates", "books", "--", "curl", "-sS", "--max-time", "20",
       "https://B\xC3\x9C" "CHER.example:" + port + "/v1/items"},
      {"SSL_CERT_FILE=" + (trust / "upstream.pem").string()});
  EXPECT_EQ(ran.exit_status, 0) << ran.err;
  EXPECT_EQ(ran.out, "{\"seen\":\"***\"}") << ran.err;
  std::string sent = upstream.request();
  EXPECT_TRUE(sent.starts_with("GET /v1/items HTTP/1.1\r\n")) << sent;
  EXPECT_NE(sent.find("Authorization: Bearer tok-5ecret\r\n"), std::string::npos) << sent;
  EXPECT_GE(dns.queries(), 1);
}

TEST(RunBroker, TheBrokerEndsWithTheChildOnEveryPath) {
  CliVault vault;
  TempDir scratch;
  std::string marker = (scratch / "child").string();
  struct Case {
    const char* name;
    std::vector<std::string> words;
    int status;
    std::string err_prefix;
    bool child_ran;
  };
  const std::string seen =
      "echo \"$HTTPS_PROXY $HTTP_PROXY $NO_PROXY $SSL_CERT_FILE "
      "$NODE_EXTRA_CA_CERTS $REQUESTS_CA_BUNDLE\" > " +
      marker;
  const Case cases[] = {
      {"child fails",
       {"run", "--broker", "--", "sh", "-c", seen + "; exit 3"},
       1,
       "Error: command exited with code 3\n",
       true},
      {"a signal ends the run",
       {"run", "--broker", "--", "sh", "-c", seen + "; kill -TERM $PPID; sleep 20"},
       128 + 15,
       "",
       true},
      {"the broker cannot start",
       {"run", "--broker", "--broker-templates", "no-such-template", "--", "sh", "-c", seen},
       1,
       "Error: start broker: ",
       false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(marker);
    RunResult ran = vault.run_unlocked(c.words);
    EXPECT_EQ(ran.exit_status, c.status) << c.name << ": " << ran.err;
    EXPECT_TRUE(ran.err.starts_with(c.err_prefix)) << c.name << ": " << ran.err;
    ASSERT_EQ(std::filesystem::exists(marker), c.child_ran) << c.name << ": " << ran.err;
    if (c.child_ran) {
      std::string ca = vault.dir().string() + "/.broker-ca-";
      std::string vars = read_file(marker);
      EXPECT_TRUE(vars.starts_with("http://127.0.0.1:")) << c.name << ": " << vars;
      EXPECT_NE(vars.find(" 127.0.0.1,localhost " + ca), std::string::npos) << vars;
      std::size_t certificates = 0;
      for (std::size_t at = vars.find("/broker-ca.pem"); at != std::string::npos;
           at = vars.find("/broker-ca.pem", at + 1)) {
        ++certificates;
      }
      EXPECT_EQ(certificates, 3u) << vars;
    }
    EXPECT_EQ(broker_ca_dirs(vault), std::vector<std::string>{}) << c.name;
  }
}

}  // namespace
}  // namespace quillbox::test
