// Which targets an outbound request may reach: an agent's request must not be turned against the
// machine itself or the local network unless its template allows private targets. The API tool,
// the web-search client and the egress broker share these checks.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "mcp/http/socket.hpp"

namespace quillbox::mcp {

inline constexpr std::size_t kMaxUpstreamAddresses = 32;
inline constexpr std::string_view kBlockedUpstream = "blocked private or local upstream host";
inline constexpr std::string_view kInvalidAddressSet = "invalid upstream address set";

// "localhost", "localhost.localdomain" and names ending in ".localhost" or ".local", after
// trailing dots are removed and letters folded to lower case.
bool is_blocked_upstream_host(std::string_view host);

// IPv4 10/8, 127/8, 172.16/12, 192.168/16, 169.254/16, 224/4, 0.0.0.0 and 255.255.255.255;
// IPv6 ::1, ::, fc00::/7, fe80::/10, ff00::/8, and an IPv4-mapped address by its IPv4 address.
bool is_private_upstream_ip(const IpAddress& ip);

// "invalid upstream address set" for no address or more than 32; then, unless allow_private,
// "blocked private or local upstream host" for a blocked name or any private address.
Result<void, std::string> check_upstream_address(std::string_view host,
                                                 std::span<const SocketAddress> addresses,
                                                 bool allow_private);

}  // namespace quillbox::mcp
