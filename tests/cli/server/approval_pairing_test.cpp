#include "cli/server/approval_pairing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "cli/server/approval_client.hpp"
#include "json/reader.hpp"
#include "testing/background_command.hpp"
#include "testing/cli_vault.hpp"
#include "testing/private_network.hpp"
#include "testing/pty.hpp"
#include "testing/qr_image.hpp"

namespace quillbox::cli {
namespace {

constexpr std::string_view kLanAddress = "203.0.113.20";

PairingData sample_pairing() {
  return {"192.168.1.20", 8443, "AB\"C\x01", "f0e1", "2026-01-02T03:04:05Z"};
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// The lines of the drawn code: everything between the heading's blank line and the blank line
// before the instructions.
std::vector<std::string> qr_lines(std::string_view screen) {
  std::vector<std::string> all = lines_of(screen);
  std::vector<std::string> code;
  bool inside = false;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == "=== Approval Device Pairing ===") {
      inside = true;
      ++i;  // its blank line
      continue;
    }
    if (inside && all[i].empty()) break;
    if (inside) code.push_back(all[i]);
  }
  return code;
}

TEST(ApprovalPairing, PayloadAndScreen) {
  PairingData data = sample_pairing();
  EXPECT_EQ(encode_pairing_payload(data),
            R"({"host":"192.168.1.20","port":8443,"code":"AB\"C\u0001","fingerprint":"f0e1",)"
            R"("expires_at":"2026-01-02T03:04:05Z"})"
            "\n");

  const std::string values =
      "Scan this with the Orvanel Vault iOS app, or enter it manually:\n\n"
      "  Host:        192.168.1.20\n  Port:        8443\n  Code:        AB\"C\x01\n"
      "  Fingerprint: f0e1\n\nExpires: 2026-01-02T03:04:05Z\n";
  EXPECT_EQ(show_approval_pairing_screen(data, 40),
            "\n=== Approval Device Pairing ===\n\n(QR code not shown: terminal too narrow for QR "
            "code; need at least 41 columns)\n\n" +
                values);
  for (int width : {41, 0}) {
    std::string screen = show_approval_pairing_screen(data, width);
    ASSERT_TRUE(screen.ends_with("\n\n" + values)) << width;
    // The code carries the four members without the expiry and without a line feed.
    EXPECT_EQ(test::decode_half_block_qr(qr_lines(screen)),
              R"({"host":"192.168.1.20","port":8443,"code":"AB\"C\u0001","fingerprint":"f0e1"})")
        << width;
  }
}

TEST(ApprovalPairing, LoopbackHostsAndGivenAddresses) {
  for (std::string_view host : {" LOCALHOST ", "127.9.8.7", "0:0:0:0:0:0:0:1", "::1"}) {
    EXPECT_TRUE(is_loopback_host(host)) << host;
  }
  for (std::string_view host : {"localhost.", "[::1]", "::ffff:127.0.0.1", "10.0.0.5", ""}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
  auto given = detect_lan_address(std::string(" 10.0.0.5 \t"));
  ASSERT_TRUE(given.has_value());
  EXPECT_EQ(*given, "10.0.0.5");
}

// The server bound to a test address of a network of its own, as a phone on the LAN would
// reach it; the command runs on a terminal, as a person would run it.
class PairingAgainstServer : public ::testing::Test {
 protected:
  void start_server() {
    server_.emplace(
        vault_,
        std::vector<std::string>{"serve", "--bind", std::string(kLanAddress), "--port", "0"},
        test::CliVault::passphrase_env(test::kVaultPassphrase));
    for (int i = 0; i < 500 && !port_; ++i) {
      if (auto found = read_runtime_port(vault_.dir().string()); found && *found) {
        port_ = (*found)->port;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    ASSERT_NE(port_, 0) << server_->stderr_text();
  }

  test::RunResult pair_on_terminal(const std::vector<std::string>& words) {
    std::vector<std::string> argv = {"env",
                                     "HOME=" + vault_.home().home().string(),
                                     "QUILLBOX_VAULT=" + vault_.dir().string(),
                                     "QUILLBOX_TEST_KEYRING=memory",
                                     "QUILLBOX_NO_PIPE_WARNING=1",
                                     QUILLBOX_BINARY};
    argv.insert(argv.end(), words.begin(), words.end());
    return test::run_in_pty(argv, {});
  }

  test::CliVault vault_;
  std::optional<test::Background> server_;
  std::uint16_t port_ = 0;
};

TEST_F(PairingAgainstServer, ScreenQrAndJsonCarryACodeThePhoneCanRedeem) {
  test::PrivateNetwork network(kLanAddress);
  if (!network.ready()) GTEST_SKIP() << network.reason();
  start_server();
  std::string port = std::to_string(port_);

  test::RunResult shown =
      pair_on_terminal({"device", "approval-pair", "--host", std::string(kLanAddress)});
  ASSERT_EQ(shown.exit_status, 0) << shown.out;
  auto payload = json::parse_json(test::decode_half_block_qr(qr_lines(shown.out)));
  ASSERT_TRUE(payload.has_value()) << shown.out;
  ASSERT_TRUE(payload->is_object());
  std::vector<std::string> keys;
  for (const json::JsonMember& member : payload->as_object().members()) keys.push_back(member.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"host", "port", "code", "fingerprint"}));
  EXPECT_EQ(payload->as_object().find("host")->as_string(), kLanAddress);
  EXPECT_EQ(payload->as_object().find("port")->as_number().text(), port);
  const std::string code = payload->as_object().find("code")->as_string();
  const std::string fingerprint = payload->as_object().find("fingerprint")->as_string();
  for (const std::string& line :
       {"  Host:        " + std::string(kLanAddress), "  Port:        " + port,
        "  Code:        " + code, "  Fingerprint: " + fingerprint}) {
    EXPECT_NE(shown.out.find(line + "\r\n"), std::string::npos) << line << "\n" << shown.out;
  }

  test::RunResult json = vault_.run(
      {"device", "approval-pair", "--host", std::string(kLanAddress), "--output", "json"});
  ASSERT_EQ(json.exit_status, 0) << json.err;
  ASSERT_TRUE(json.out.ends_with("}\n")) << json.out;
  auto record = json::parse_json(json.out);
  ASSERT_TRUE(record.has_value()) << json.out;
  keys.clear();
  for (const json::JsonMember& member : record->as_object().members()) keys.push_back(member.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"host", "port", "code", "fingerprint", "expires_at"}));
  EXPECT_EQ(record->as_object().find("fingerprint")->as_string(), fingerprint);
  EXPECT_NE(record->as_object().find("code")->as_string(), code);  // every run mints a new code

  // The phone's side: the scanned code enrols a device once.
  std::string enrol = R"({"code":")" + code + R"(","device_name":"phone"})";
  test::RunResult enrolled = test::run_program(
      {"curl", "-sS", "--max-time", "10", "--cacert", (vault_.dir() / "mcp-server.crt").string(),
       "--resolve", "localhost:" + port + ":127.0.0.1", "-d", enrol,
       "https://localhost:" + port + "/api/v1/devices/enroll"});
  EXPECT_EQ(enrolled.exit_status, 0) << enrolled.err;
  EXPECT_NE(enrolled.out.find("\"device_id\""), std::string::npos) << enrolled.out;
}

TEST_F(PairingAgainstServer, RefusesWithoutAServerAPhoneCanReach) {
  test::RunResult none = vault_.run({"device", "approval-pair", "--host", "10.0.0.5"});
  EXPECT_EQ(none.exit_status, 1);
  const std::string no_port =
      "Error: could not find the running server's port — is 'quillbox serve' running?\n";
  EXPECT_EQ(none.err, no_port);
  EXPECT_EQ(none.out, "");

  test::write_file(vault_.at(".runtime-port"), R"({"bind":"127.0.0.1","port":8443})");
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"device", "approval-pair"},
        std::vector<std::string>{"device", "approval-pair", "--start-server"}}) {
    test::RunResult loopback = vault_.run(words);
    EXPECT_EQ(loopback.exit_status, 1);
    const std::string refused =
        "Error: 'quillbox serve' is bound to 127.0.0.1 (loopback-only) — a phone on the LAN "
        "cannot reach it. Restart the server with --bind <lan-ip> (wildcard binds such as "
        "0.0.0.0 are refused), then run 'approval-pair' again\n";
    EXPECT_EQ(loopback.err, refused);
  }
}

}  // namespace
}  // namespace quillbox::cli
