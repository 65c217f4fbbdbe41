// The per-client rate limit of the MCP HTTP server: a fixed 60-second window per client, opened
// by the client's first request, admitting at most the configured number of requests.
//
// A client is the address it connects from. Only a peer that the configuration names as a
// trusted proxy may speak for another address through "x-forwarded-for" or "x-real-ip"; the
// forwarded chain is read from the right, skipping the trusted proxies in it, so that a client
// behind a proxy that appends to the header cannot choose its own key.
//
//   auto limiter = new_client_rate_limiter(60, std::chrono::seconds(60), {"10.0.0.0/8"}, now);
//   std::string key = limiter->client_key(peer_ip, forwarded_for, real_ip);
//   if (!limiter->check(key, now)) // answer 429
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/secret.hpp"
#include "mcp/http/router.hpp"
#include "mcp/http/socket.hpp"
#include "platform/poisoning_mutex.hpp"

namespace quillbox::mcp {

inline constexpr std::uint64_t kDefaultRateLimit = 60;
inline constexpr std::size_t kMaxRateLimitKeys = 10000;
inline constexpr std::chrono::seconds kRateLimitSweepInterval{300};

// A trusted proxy entry: a network (address and prefix length) or a single address.
struct TrustedProxy {
  IpAddress address;
  std::optional<std::uint8_t> prefix;  // none: the single address

  bool matches(const IpAddress& peer) const;
};

// "10.0.0.0/8", "fd00::/8", "192.0.2.1", "::1"; nothing for anything else (a zone, a prefix with
// a leading zero or out of range, an incomplete address).
std::optional<TrustedProxy> parse_cidr(std::string_view text);

// The host of "host:port" or "[v6]:port"; nothing when the text has no such form.
std::optional<std::string_view> split_host_port(std::string_view text);

struct WindowCounter {
  std::uint64_t count = 0;
  Instant window_end{0};
};

class FixedWindowRateLimiter final : public ClientRateLimiter {
 public:
  FixedWindowRateLimiter(std::uint64_t limit, std::chrono::nanoseconds window,
                         std::vector<TrustedProxy> trusted, Instant now);

  std::string client_key(std::string_view peer_ip, std::string_view forwarded_for,
                         std::string_view real_ip) const override;
  bool check(std::string_view key, Instant now) override;

  const std::vector<TrustedProxy>& trusted_proxies() const { return trusted_; }
  // How many clients have a counter, for tests of the sweep and the cap.
  std::size_t tracked_clients();

 private:
  // Keys are hashed under a random per-process key, so that nobody can pick keys that collide.
  struct KeyHash {
    const SecretBytes* seed;
    std::size_t operator()(const std::string& key) const;
  };

  std::uint64_t limit_;
  std::chrono::nanoseconds window_;
  std::vector<TrustedProxy> trusted_;
  SecretBytes seed_;
  platform::PoisoningMutex mutex_;
  std::unordered_map<std::string, WindowCounter, KeyHash> counters_;  // guarded by mutex_
  Instant next_sweep_;                                                // guarded by mutex_
};

// The limiter of a server run: none when the limit is 0 (nothing is limited); a negative limit
// counts as 60. Trusted proxy texts that do not parse are dropped without a word.
std::shared_ptr<FixedWindowRateLimiter> new_client_rate_limiter(
    std::int64_t limit, std::chrono::nanoseconds window,
    const std::vector<std::string>& trusted_proxy_texts, Instant now);

// The client key: for a trusted peer the forwarded client (the rightmost address of
// "x-forwarded-for" that is not itself a trusted proxy, else "x-real-ip"), otherwise the peer's
// address without a port, "unknown" for an empty peer text.
std::string client_address_key(const std::vector<TrustedProxy>& trusted, std::string_view peer,
                               std::string_view forwarded_for, std::string_view real_ip);

}  // namespace quillbox::mcp
