// A running agent server for tests: a vault directory with a configuration, run_mcp_serve on a
// thread with fake tool runtimes, and HTTPS requests to it that trust its own certificate.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/server/mcp_serve.hpp"
#include "cli/server/runtime_files.hpp"
#include "core/keyring.hpp"
#include "mcp/http/upstream.hpp"
#include "platform/clipboard.hpp"
#include "store/vault/generation_marker.hpp"
#include "testing/fake_mcp_runtime.hpp"
#include "testing/testing.hpp"

namespace quillbox::test {

inline constexpr std::string_view kServeConfig =
    "defaultAgent: tester\nagents:\n  tester:\n    canReadValues: true\n    exposeValueTools: "
    "true\n";

class ServeHarness {
 public:
  explicit ServeHarness(std::string config = std::string(kServeConfig)) {
    write_file(dir_ / "config.yaml", config);
    // Written by this build: changes need no pre-migration backup.
    auto marked = store::mark_vault_created(vault());
    EXPECT_TRUE(marked.has_value());
  }
  ~ServeHarness() { (void)stop(); }

  std::string vault() const { return dir_.path().string(); }
  const TempDir& dir() const { return dir_; }

  cli::ServeServices services() {
    cli::ServeServices s;
    s.build_runtime = [this](const cli::AgentRuntimeRequest& request)
        -> Result<std::shared_ptr<mcp::McpRuntime>, std::string> {
      auto runtime = std::make_shared<FakeMcpRuntime>();
      runtime->label = request.agent_name;
      std::lock_guard lock(mutex_);
      transports_.push_back(request.transport);
      return std::shared_ptr<mcp::McpRuntime>(runtime);
    };
    s.process_signals = false;
    s.shutdown = shutdown_;
    s.clipboard = platform::new_unavailable_clipboard();
    s.write_stderr = [this](std::string_view text) {
      std::lock_guard lock(mutex_);
      stderr_ += text;
    };
    return s;
  }

  // Starts the HTTP server on a free loopback port and waits for its runtime files.
  void start_http(cli::McpServeInputs in = {}, bool tls = true) {
    in.vault_dir = vault();
    in.port = 0;
    // The server reads its working directory; an earlier test may have removed ours.
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
      EXPECT_EQ(::chdir(vault().c_str()), 0);
    }
    in.keyring = keyring_;
    thread_ = std::thread([this, in] {
      outcome_ = cli::run_mcp_serve(in, services());
      done_ = true;
    });
    for (int i = 0; i < 500; ++i) {
      // The port file comes first, the TLS record right after it.
      auto port = cli::read_runtime_port(vault());
      if (port && *port && (!tls || cli::read_runtime_tls(vault()))) {
        port_ = (*port)->port;
        return;
      }
      if (finished()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the server published no port: " << stderr_text();
  }

  // Stops the server and answers how it ended.
  Result<void, std::string> stop() {
    if (thread_.joinable()) {
      mcp::trigger_http_shutdown(*shutdown_);
      thread_.join();
    }
    return outcome_;
  }

  bool finished() const { return done_; }

  std::uint16_t port() const { return port_; }
  const std::shared_ptr<core::MemoryKeyring>& keyring() const { return keyring_; }
  std::string stderr_text() const {
    std::lock_guard lock(mutex_);
    return stderr_;
  }
  std::vector<std::string> transports() const {
    std::lock_guard lock(mutex_);
    return transports_;
  }

  // One HTTPS request to 127.0.0.1 that trusts only the server's published certificate.
  Result<mcp::UpstreamResponse, std::string> request(
      std::string method, std::string path,
      std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = {}) {
    auto tls = cli::read_runtime_tls(vault());
    if (!tls) return unexpected(std::string("no runtime TLS record"));
    mcp::UpstreamRequest r;
    r.method = std::move(method);
    r.url = "https://127.0.0.1:" + std::to_string(port_) + path;
    r.host = "127.0.0.1";
    for (auto& [name, value] : headers)
      r.headers.emplace_back(name, SecretString(std::string_view(value)));
    r.body = SecretBytes(as_bytes(body));
    r.addresses = {mcp::SocketAddress{*mcp::IpAddress::parse("127.0.0.1"), port_}};
    r.allow_private = true;
    r.ca_certificates = {
        mcp::CaCertificate{mcp::CaCertificate::Encoding::kPem, read_file(tls->certificate)}};
    r.timeout = std::chrono::seconds(10);
    return mcp::send_upstream_request(r);
  }

 private:
  TempDir dir_;
  std::shared_ptr<core::MemoryKeyring> keyring_ = std::make_shared<core::MemoryKeyring>();
  mcp::HttpShutdownHandle shutdown_ = mcp::new_http_shutdown_state();
  mutable std::mutex mutex_;
  std::string stderr_;
  std::vector<std::string> transports_;
  Result<void, std::string> outcome_;
  std::atomic<bool> done_{false};
  std::thread thread_;
  std::uint16_t port_ = 0;
};

inline std::string body_text(const mcp::UpstreamResponse& response) {
  return std::string(as_text(response.body.span()));
}

}  // namespace quillbox::test
