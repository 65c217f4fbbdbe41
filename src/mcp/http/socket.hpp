// TCP sockets of the HTTP server, the egress broker and the outbound connections: addresses with
// their loopback tests, listeners, accepting from several listeners in turn, and the descriptor
// helpers the broker's connections use.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "mcp/http/net_error.hpp"

namespace quillbox::mcp {

// An IPv4 or IPv6 address (IPv6 without zone).
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first 4

  static IpAddress v4_from(std::array<std::uint8_t, 4> octets);
  static IpAddress v6_from(const std::array<std::uint8_t, 16>& bytes);
  // A whole text that is a dotted IPv4 address or an IPv6 address, as inet_pton reads them.
  static std::optional<IpAddress> parse(std::string_view text);

  // The IPv4 address inside ::ffff:a.b.c.d.
  std::optional<IpAddress> mapped_v4() const;
  // The canonical text: "127.0.0.1", "::1", "2001:db8::1".
  std::string text() const;

  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// A socket address: an IP address and a port (IPv6 with flow information and scope 0).
struct SocketAddress {
  IpAddress ip;
  std::uint16_t port = 0;

  // 127.0.0.1:8421 or [::1]:8421.
  std::string text() const;
  // Into a sockaddr for bind and connect; the length filled.
  socklen_t to_sockaddr(sockaddr_storage& out) const;
  static std::optional<SocketAddress> from_sockaddr(const sockaddr* address, socklen_t length);

  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// The listener's notion of loopback: an IPv4 address whose first octet is 127, or exactly ::1
// (an IPv4-mapped ::ffff:127.0.0.1 is not).
bool is_loopback_ip(const IpAddress& ip);
// 0.0.0.0 or ::.
bool is_unspecified_ip(const IpAddress& ip);
// The text of a peer's address for per-client keys: an IPv4-mapped IPv6 address as IPv4.
std::string peer_ip_text(const IpAddress& ip);

Result<SocketAddress, NetError> local_address(int fd);
Result<SocketAddress, NetError> peer_address(int fd);

Result<void, NetError> set_nonblocking(int fd, bool nonblocking);

// SO_RCVTIMEO (read) or SO_SNDTIMEO: none clears it; a non-zero duration below a microsecond
// becomes one microsecond, seconds beyond the signed range the largest value. A zero duration is
// refused with an invalid-input error (the socket interface reads zero as no timeout).
Result<void, NetError> set_socket_timeout(int fd, bool read,
                                          std::optional<std::chrono::nanoseconds> timeout);

// Receive and send timeouts of 60 seconds; the socket is closed when that fails.
Result<UniqueFd, NetError> set_socket_timeouts(UniqueFd fd);
// A close-on-exec duplicate at the lowest free number not below 3, with the same 60-second
// timeouts (closed again on failure).
Result<UniqueFd, NetError> dup_socket_cloexec(int fd);

// A listening TCP socket bound to address (port 0 picks a free one), close-on-exec.
Result<UniqueFd, NetError> bind_tcp_listener(const SocketAddress& address, int backlog = 128);

// Tries a non-blocking accept on each listener once, starting at cursor modulo the count; the
// first success moves cursor to the next listener and returns the socket (close-on-exec). A
// listener that would block passes to the next; any other failure is returned at once. When
// every listener would block (or there is none) the result is would block.
Result<UniqueFd, NetError> accept_round_robin(std::span<const int> listeners, std::size_t& cursor);

}  // namespace quillbox::mcp
