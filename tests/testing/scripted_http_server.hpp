// A scripted HTTP server for outbound-request tests.
#pragma once

#include <poll.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "mcp/http/connection.hpp"
#include "mcp/http/socket.hpp"
#include "mcp/http/tls.hpp"
#include "testing/http_testing.hpp"

namespace quillbox::test {

using mcp::accept_round_robin;
using mcp::bind_tcp_listener;
using mcp::ConnectionStream;
using mcp::HttpConnection;
using mcp::local_address;
using mcp::make_socket_stream;
using mcp::make_tls_server_config;
using mcp::make_tls_server_stream;
using mcp::read_http_line;
using mcp::SocketAddress;
using mcp::TlsServerConfig;

// An HTTP server on 127.0.0.1 (or the address given) that reads one request head (and its
// Content-Length body) per connection, keeps it, and writes a prepared answer, optionally over
// TLS with a certificate that names the address too (and the DNS name given, localhost by
// default); with hold it keeps the connection open afterwards until it is stopped.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::string answer, bool tls = false, bool hold = false,
                          std::string_view address = "127.0.0.1",
                          std::string_view dns_name = "localhost")
      : answer_(std::move(answer)), hold_(hold) {
    listener_ = std::move(*bind_tcp_listener(SocketAddress{*mcp::IpAddress::parse(address), 0}));
    port_ = local_address(listener_.get())->port;
    if (tls) {
      identity_ = make_self_signed_identity(dns_name, address);
      tls_ = *make_tls_server_config(identity_.certificate_pem, identity_.key_pem);
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    stop_ = true;
    thread_.join();
  }

  std::uint16_t port() const { return port_; }
  const std::string& certificate() const { return identity_.certificate_pem; }
  std::string request() {
    std::lock_guard lock(mutex_);
    return request_;
  }
  int connections() const { return connections_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_.get(), POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      std::size_t cursor = 0;
      int fd = listener_.get();
      auto accepted = accept_round_robin(std::span(&fd, 1), cursor);
      if (!accepted) continue;
      ++connections_;
      std::unique_ptr<ConnectionStream> stream;
      if (tls_) {
        auto wrapped = make_tls_server_stream(std::move(*accepted), *tls_);
        if (!wrapped) continue;
        stream = std::move(*wrapped);
      } else {
        stream = make_socket_stream(std::move(*accepted));
      }
      HttpConnection conn(std::move(stream));
      (void)conn.set_read_timeout(std::chrono::seconds(2));
      (void)conn.set_write_timeout(std::chrono::seconds(2));
      std::string received;
      while (received.find("\r\n\r\n") == std::string::npos) {
        auto line = read_http_line(conn, 1 << 20);
        if (!line || !*line) break;
        received += (*line)->view();
      }
      if (std::size_t at = received.find("Content-Length: "); at != std::string::npos) {
        std::string body(std::stoul(received.substr(at + 16)), '\0');
        if (conn.read_exact(as_writable(body))) received += body;
      }
      {
        std::lock_guard lock(mutex_);
        request_ = received;
      }
      (void)conn.write_all(answer_);
      while (hold_ && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  static std::span<std::uint8_t> as_writable(std::string& s) {
    return {reinterpret_cast<std::uint8_t*>(s.data()), s.size()};
  }

  std::string answer_;
  bool hold_;
  UniqueFd listener_;
  std::uint16_t port_ = 0;
  TlsIdentity identity_;
  std::optional<TlsServerConfig> tls_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::string request_;
  std::thread thread_;
};

}  // namespace quillbox::test
