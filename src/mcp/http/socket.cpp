#include "mcp/http/socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace quillbox::mcp {
namespace {

constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

NetError last_error() { return NetError::from_errno(errno); }

timeval to_timeval(std::chrono::nanoseconds timeout) {
  using std::chrono::duration_cast;
  using std::chrono::microseconds;
  using std::chrono::seconds;
  timeval tv{};
  auto secs = duration_cast<seconds>(timeout);
  auto micros = duration_cast<microseconds>(timeout - secs);
  // nanoseconds hold at most 292 years, well inside time_t.
  tv.tv_sec = static_cast<time_t>(secs.count());
  tv.tv_usec = static_cast<suseconds_t>(micros.count());
  if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
  return tv;
}

}  // namespace

IpAddress IpAddress::v4_from(std::array<std::uint8_t, 4> octets) {
  IpAddress ip;
  std::memcpy(ip.bytes.data(), octets.data(), 4);
  return ip;
}

IpAddress IpAddress::v6_from(const std::array<std::uint8_t, 16>& bytes) {
  IpAddress ip;
  ip.v6 = true;
  ip.bytes = bytes;
  return ip;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  std::string copy(text);
  if (copy.find('\0') != std::string::npos) return std::nullopt;
  IpAddress ip;
  if (::inet_pton(AF_INET, copy.c_str(), ip.bytes.data()) == 1) return ip;
  if (::inet_pton(AF_INET6, copy.c_str(), ip.bytes.data()) == 1) {
    ip.v6 = true;
    return ip;
  }
  return std::nullopt;
}

std::optional<IpAddress> IpAddress::mapped_v4() const {
  if (!v6 || std::memcmp(bytes.data(), kMappedPrefix.data(), kMappedPrefix.size()) != 0) {
    return std::nullopt;
  }
  return v4_from({bytes[12], bytes[13], bytes[14], bytes[15]});
}

std::string IpAddress::text() const {
  char out[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), out, sizeof out);
  return out;
}

std::string SocketAddress::text() const {
  std::string host = ip.text();
  if (ip.v6) host = "[" + host + "]";
  return host + ":" + std::to_string(port);
}

socklen_t SocketAddress::to_sockaddr(sockaddr_storage& out) const {
  out = {};
  if (ip.v6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    std::memcpy(&in6->sin6_addr, ip.bytes.data(), 16);
    return sizeof(sockaddr_in6);
  }
  auto* in4 = reinterpret_cast<sockaddr_in*>(&out);
  in4->sin_family = AF_INET;
  in4->sin_port = htons(port);
  std::memcpy(&in4->sin_addr, ip.bytes.data(), 4);
  return sizeof(sockaddr_in);
}

std::optional<SocketAddress> SocketAddress::from_sockaddr(const sockaddr* address,
                                                          socklen_t length) {
  SocketAddress out;
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(address);
    std::memcpy(out.ip.bytes.data(), &in4->sin_addr, 4);
    out.port = ntohs(in4->sin_port);
    return out;
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    out.ip.v6 = true;
    std::memcpy(out.ip.bytes.data(), &in6->sin6_addr, 16);
    out.port = ntohs(in6->sin6_port);
    return out;
  }
  return std::nullopt;
}

bool is_loopback_ip(const IpAddress& ip) {
  if (!ip.v6) return ip.bytes[0] == 127;
  std::array<std::uint8_t, 16> one{};
  one[15] = 1;
  return ip.bytes == one;
}

bool is_unspecified_ip(const IpAddress& ip) {
  std::size_t size = ip.v6 ? 16 : 4;
  for (std::size_t i = 0; i < size; ++i) {
    if (ip.bytes[i] != 0) return false;
  }
  return true;
}

std::string peer_ip_text(const IpAddress& ip) {
  if (auto v4 = ip.mapped_v4()) return v4->text();
  return ip.text();
}

namespace {

template <class Call>
Result<SocketAddress, NetError> socket_name(int fd, Call call) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (call(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    return unexpected(last_error());
  }
  auto address = SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&storage), length);
  if (!address) {
    return unexpected(
        NetError::with_message(NetErrorKind::kInvalidInput, "not an IP socket address"));
  }
  return *address;
}

}  // namespace

Result<SocketAddress, NetError> local_address(int fd) { return socket_name(fd, ::getsockname); }
Result<SocketAddress, NetError> peer_address(int fd) { return socket_name(fd, ::getpeername); }

Result<void, NetError> set_nonblocking(int fd, bool nonblocking) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return unexpected(last_error());
  int wanted = nonblocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) != 0) return unexpected(last_error());
  return {};
}

Result<void, NetError> set_socket_timeout(int fd, bool read,
                                          std::optional<std::chrono::nanoseconds> timeout) {
  timeval tv{};
  if (timeout) {
    if (timeout->count() <= 0) {
      return unexpected(
          NetError::with_message(NetErrorKind::kInvalidInput, "cannot set a 0 duration timeout"));
    }
    tv = to_timeval(*timeout);
  }
  if (::setsockopt(fd, SOL_SOCKET, read ? SO_RCVTIMEO : SO_SNDTIMEO, &tv, sizeof tv) != 0) {
    return unexpected(last_error());
  }
  return {};
}

Result<UniqueFd, NetError> set_socket_timeouts(UniqueFd fd) {
  constexpr std::chrono::seconds kMinute{60};
  TRY(set_socket_timeout(fd.get(), true, kMinute));
  TRY(set_socket_timeout(fd.get(), false, kMinute));
  return fd;
}

Result<UniqueFd, NetError> dup_socket_cloexec(int fd) {
  int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (dup < 0) return unexpected(last_error());
  return set_socket_timeouts(UniqueFd(dup, real_file_ops()));
}

Result<UniqueFd, NetError> bind_tcp_listener(const SocketAddress& address, int backlog) {
  int fd = ::socket(address.ip.v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return unexpected(last_error());
  UniqueFd owned(fd, real_file_ops());
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage storage{};
  socklen_t length = address.to_sockaddr(storage);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    return unexpected(last_error());
  }
  if (::listen(fd, backlog) != 0) return unexpected(last_error());
  return owned;
}

Result<UniqueFd, NetError> accept_round_robin(std::span<const int> listeners, std::size_t& cursor) {
  std::size_t count = listeners.size();
  for (std::size_t tried = 0; tried < count; ++tried) {
    std::size_t index = (cursor + tried) % count;
    int fd = ::accept4(listeners[index], nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      cursor = (index + 1) % count;
      return UniqueFd(fd, real_file_ops());
    }
    if (errno == EAGAIN) continue;
    return unexpected(last_error());
  }
  return unexpected(NetError::from_errno(EAGAIN));
}

}  // namespace quillbox::mcp
