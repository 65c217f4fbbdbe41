// A DNS server for tests of outbound requests.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "mcp/http/dns.hpp"
#include "mcp/http/socket.hpp"

namespace quillbox::test {

using mcp::IpAddress;
using mcp::kDnsTypeA;
using mcp::kDnsTypeAaaa;
using mcp::SocketAddress;

// A DNS server on 127.0.0.1 (on any free port, or the one given) answering from a table: names
// it knows get their A and AAAA records; "slow." names get no answer at all; the rest NXDOMAIN.
class FakeDnsServer {
 public:
  static SocketAddress loopback(std::uint16_t port) {
    return SocketAddress{*IpAddress::parse("127.0.0.1"), port};
  }

  explicit FakeDnsServer(std::uint16_t port = 0) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_storage storage{};
    socklen_t length = loopback(port).to_sockaddr(storage);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length), 0);
    port_ = mcp::local_address(fd_)->port;
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeDnsServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  void add(std::string name, std::vector<IpAddress> addresses) {
    std::lock_guard lock(mutex_);
    records_[std::move(name)] = std::move(addresses);
  }
  SocketAddress address() const { return loopback(port_); }
  int queries() const { return queries_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      std::array<std::uint8_t, 2048> in{};
      sockaddr_storage from{};
      socklen_t from_length = sizeof from;
      ssize_t n = ::recvfrom(fd_, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&from),
                             &from_length);
      if (n < 12) continue;
      ++queries_;
      std::vector<std::uint8_t> answer = respond(std::span(in.data(), static_cast<std::size_t>(n)));
      if (!answer.empty()) {
        ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                 from_length);
      }
    }
  }

  std::vector<std::uint8_t> respond(std::span<const std::uint8_t> query) {
    std::size_t at = 12;
    std::string name;
    while (at < query.size() && query[at] != 0) {
      if (!name.empty()) name += '.';
      name.append(reinterpret_cast<const char*>(&query[at + 1]), query[at]);
      at += 1 + query[at];
    }
    std::size_t question_end = at + 5;
    std::uint16_t type = static_cast<std::uint16_t>(query[at + 1] << 8 | query[at + 2]);
    if (name.starts_with("slow.")) return {};
    std::vector<IpAddress> found;
    bool known = false;
    {
      std::lock_guard lock(mutex_);
      if (auto it = records_.find(name); it != records_.end()) {
        known = true;
        found = it->second;
      }
    }
    std::vector<std::uint8_t> out(query.begin(),
                                  query.begin() + static_cast<std::ptrdiff_t>(question_end));
    out[2] = 0x81;
    out[3] = known ? 0x80 : 0x83;
    out[10] = out[11] = 0;  // no additional records
    std::uint16_t count = 0;
    for (const IpAddress& a : found) {
      bool wanted = (type == kDnsTypeA && !a.v6) || (type == kDnsTypeAaaa && a.v6);
      if (!wanted) continue;
      ++count;
      std::uint16_t size = a.v6 ? 16 : 4;
      for (std::uint8_t b : {0xC0, 0x0C, 0, static_cast<int>(type), 0, 1, 0, 0, 0, 60}) {
        out.push_back(static_cast<std::uint8_t>(b));
      }
      out.push_back(0);
      out.push_back(static_cast<std::uint8_t>(size));
      out.insert(out.end(), a.bytes.begin(), a.bytes.begin() + size);
    }
    out[6] = static_cast<std::uint8_t>(count >> 8);
    out[7] = static_cast<std::uint8_t>(count & 0xff);
    return out;
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> queries_{0};
  std::mutex mutex_;
  std::map<std::string, std::vector<IpAddress>> records_;
  std::thread thread_;
};


}  // namespace quillbox::test
