#include "mcp/http/upstream_address.hpp"

#include "mcp/http/http_text.hpp"

namespace quillbox::mcp {
namespace {

bool in_v4_prefix(const IpAddress& ip, std::uint32_t network, int bits) {
  std::uint32_t value = static_cast<std::uint32_t>(ip.bytes[0]) << 24 |
                        static_cast<std::uint32_t>(ip.bytes[1]) << 16 |
                        static_cast<std::uint32_t>(ip.bytes[2]) << 8 | ip.bytes[3];
  std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  return (value & mask) == network;
}

bool is_private_v4(const IpAddress& ip) {
  return in_v4_prefix(ip, 0x0A000000, 8) || in_v4_prefix(ip, 0x7F000000, 8) ||
         in_v4_prefix(ip, 0xAC100000, 12) || in_v4_prefix(ip, 0xC0A80000, 16) ||
         in_v4_prefix(ip, 0xA9FE0000, 16) || in_v4_prefix(ip, 0xE0000000, 4) ||
         in_v4_prefix(ip, 0x00000000, 32) || in_v4_prefix(ip, 0xFFFFFFFF, 32);
}

}  // namespace

bool is_blocked_upstream_host(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  std::string name = ascii_lowercase(host);
  return name == "localhost" || name == "localhost.localdomain" || name.ends_with(".localhost") ||
         name.ends_with(".local");
}

bool is_private_upstream_ip(const IpAddress& ip) {
  if (!ip.v6) return is_private_v4(ip);
  if (std::optional<IpAddress> v4 = ip.mapped_v4()) return is_private_v4(*v4);
  const auto& b = ip.bytes;
  return is_loopback_ip(ip) || is_unspecified_ip(ip) || (b[0] & 0xFE) == 0xFC ||
         (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) || b[0] == 0xFF;
}

Result<void, std::string> check_upstream_address(std::string_view host,
                                                 std::span<const SocketAddress> addresses,
                                                 bool allow_private) {
  if (addresses.empty() || addresses.size() > kMaxUpstreamAddresses) {
    return unexpected(std::string(kInvalidAddressSet));
  }
  if (allow_private) return {};
  if (is_blocked_upstream_host(host)) return unexpected(std::string(kBlockedUpstream));
  for (const SocketAddress& address : addresses) {
    if (is_private_upstream_ip(address.ip)) return unexpected(std::string(kBlockedUpstream));
  }
  return {};
}

}  // namespace quillbox::mcp
