// The resolver of outbound requests: a small stub resolver over UDP (TCP when an answer is
// truncated) that asks for IPv4 and IPv6 addresses at once, made for one lookup and dropped with
// it (nothing is cached), either from the system's configuration ("/etc/resolv.conf": name
// servers, search domains, ndots, timeout, attempts) or for one given server.
//
// Every wait is bounded by the lookup's RequestContext, which is examined at least every 10 ms.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "crypto/random.hpp"
#include "mcp/http/socket.hpp"
#include "mcp/server/request_context.hpp"

namespace quillbox::mcp {

inline constexpr std::string_view kSystemResolverConfig = "/etc/resolv.conf";

struct ResolverConfig {
  std::vector<SocketAddress> servers;
  std::vector<std::string> search;
  unsigned ndots = 1;
  std::chrono::nanoseconds attempt_timeout = std::chrono::seconds(5);
  unsigned attempts = 2;
};

// The configuration for one server: no search domains, the server's own port.
ResolverConfig single_server_config(const SocketAddress& server);

// resolv.conf text: "nameserver", "search", "domain" and "options" (ndots:, timeout:,
// attempts:); no name server means 127.0.0.1:53, as the system's resolver assumes.
ResolverConfig parse_resolver_config(std::string_view text);

// The system file read and parsed; its read error otherwise.
Result<ResolverConfig, std::string> load_resolver_config(const std::string& path);

// What a DNS answer said about one question.
struct DnsAnswer {
  std::uint16_t id = 0;
  std::uint8_t rcode = 0;
  bool truncated = false;
  std::vector<IpAddress> addresses;  // A and AAAA records in answer order
};

inline constexpr std::uint16_t kDnsTypeA = 1;
inline constexpr std::uint16_t kDnsTypeAaaa = 28;

// A recursive query for name (ASCII labels of 1 to 63 bytes, at most 253 in all) with an EDNS
// record offering 1232-byte UDP answers; none for a name that cannot be asked.
std::optional<std::vector<std::uint8_t>> encode_dns_query(std::uint16_t id, std::string_view name,
                                                          std::uint16_t type);

// An answer to the query (id, name, type); none for anything malformed or for another question.
std::optional<DnsAnswer> parse_dns_answer(std::span<const std::uint8_t> message, std::uint16_t id,
                                          std::string_view name, std::uint16_t type);

// The addresses of host (at most max_addresses, in the order the answers arrived): both
// families asked at once, a success when either gives an address. Failures: the context's
// texts, "cannot resolve upstream host".
Result<std::vector<IpAddress>, std::string> lookup_ip_addresses(
    std::string_view host, const ResolverConfig& config, const RequestContext& context,
    std::size_t max_addresses, crypto::RandomSource& random = crypto::system_random());

}  // namespace quillbox::mcp
