#include "mcp/guards/ratelimit.hpp"

#include <cstring>

#include "crypto/mac.hpp"

namespace quillbox::mcp {
namespace {

std::string_view trim_blanks(std::string_view text) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<unsigned> parse_prefix(std::string_view text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  if (text.size() > 1 && text.front() == '0') return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

bool is_trusted(const std::vector<TrustedProxy>& trusted, const IpAddress& ip) {
  for (const TrustedProxy& proxy : trusted) {
    if (proxy.matches(ip)) return true;
  }
  return false;
}

// The host part of a peer text: host of "host:port", else the text itself.
std::string_view peer_host(std::string_view peer) {
  std::optional<std::string_view> host = split_host_port(peer);
  return host ? *host : peer;
}

// The client a trusted proxy forwards for. The chain is "client, proxy1, proxy2": read from the
// right, every trusted proxy is skipped and the first other element is the client, since only
// the elements added by our own proxies can be believed.
std::string forwarded_client(const std::vector<TrustedProxy>& trusted,
                             std::string_view forwarded_for) {
  std::string_view rest = forwarded_for;
  for (;;) {
    std::size_t comma = rest.rfind(',');
    std::string_view element =
        trim_blanks(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
    if (comma == std::string_view::npos) return std::string(element);
    std::optional<IpAddress> ip = IpAddress::parse(element);
    if (!ip || !is_trusted(trusted, *ip)) return std::string(element);
    rest = rest.substr(0, comma);
  }
}

}  // namespace

bool TrustedProxy::matches(const IpAddress& peer) const {
  if (peer.v6 != address.v6) return false;
  std::size_t bits = peer.v6 ? 128 : 32;
  std::size_t prefix_bits = prefix ? *prefix : bits;
  std::size_t whole = prefix_bits / 8;
  if (std::memcmp(peer.bytes.data(), address.bytes.data(), whole) != 0) return false;
  std::size_t rest = prefix_bits % 8;
  if (rest == 0) return true;
  auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
  return (peer.bytes[whole] & mask) == (address.bytes[whole] & mask);
}

std::optional<TrustedProxy> parse_cidr(std::string_view text) {
  std::size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) {
    std::optional<IpAddress> ip = IpAddress::parse(text);
    if (!ip) return std::nullopt;
    return TrustedProxy{*ip, std::nullopt};
  }
  std::string_view address = text.substr(0, slash);
  if (address.find('%') != std::string_view::npos) return std::nullopt;
  std::optional<IpAddress> ip = IpAddress::parse(address);
  std::optional<unsigned> prefix = parse_prefix(text.substr(slash + 1));
  if (!ip || !prefix || *prefix > (ip->v6 ? 128u : 32u)) return std::nullopt;
  return TrustedProxy{*ip, static_cast<std::uint8_t>(*prefix)};
}

std::optional<std::string_view> split_host_port(std::string_view text) {
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  if (text.starts_with('[')) {
    if (colon < 2 || text[colon - 1] != ']') return std::nullopt;
    return text.substr(1, colon - 2);
  }
  std::string_view host = text.substr(0, colon);
  if (host.find_first_of(":[") != std::string_view::npos) return std::nullopt;
  if (text.substr(colon + 1).find(']') != std::string_view::npos) return std::nullopt;
  return host;
}

std::string client_address_key(const std::vector<TrustedProxy>& trusted, std::string_view peer,
                               std::string_view forwarded_for, std::string_view real_ip) {
  if (!trusted.empty()) {
    std::optional<IpAddress> ip = IpAddress::parse(peer_host(peer));
    if (ip && is_trusted(trusted, *ip)) {
      if (!forwarded_for.empty()) return forwarded_client(trusted, forwarded_for);
      if (!real_ip.empty()) return std::string(real_ip);
    }
  }
  if (peer.empty()) return "unknown";
  std::optional<std::string_view> host = split_host_port(peer);
  return std::string(host && !host->empty() ? *host : peer);
}

std::size_t FixedWindowRateLimiter::KeyHash::operator()(const std::string& key) const {
  crypto::Sha256Digest mac = crypto::hmac_sha256(seed->span(), as_bytes(key));
  std::size_t value = 0;
  std::memcpy(&value, mac.data(), sizeof(value));
  return value;
}

FixedWindowRateLimiter::FixedWindowRateLimiter(std::uint64_t limit, std::chrono::nanoseconds window,
                                               std::vector<TrustedProxy> trusted, Instant now)
    : limit_(limit),
      window_(window),
      trusted_(std::move(trusted)),
      seed_(32),
      counters_(16, KeyHash{&seed_}),
      next_sweep_(now + kRateLimitSweepInterval) {
  // A seed that cannot be drawn leaves zeros: the hash still works, only predictably.
  (void)crypto::system_random().fill(seed_.span());
}

std::string FixedWindowRateLimiter::client_key(std::string_view peer_ip,
                                               std::string_view forwarded_for,
                                               std::string_view real_ip) const {
  return client_address_key(trusted_, peer_ip, forwarded_for, real_ip);
}

bool FixedWindowRateLimiter::check(std::string_view key, Instant now) {
  // A poisoned lock is used all the same: the counters are only numbers.
  auto guard = mutex_.lock();
  if (now >= next_sweep_) {
    std::erase_if(counters_, [now](const auto& item) { return item.second.window_end < now; });
    next_sweep_ = now + kRateLimitSweepInterval;
  }
  std::string owned(key);
  auto it = counters_.find(owned);
  if (it != counters_.end() && it->second.window_end >= now) {
    if (it->second.count >= limit_) return false;
    ++it->second.count;
    return true;
  }
  if (counters_.size() >= kMaxRateLimitKeys) {
    for (auto c = counters_.begin();
         c != counters_.end() && counters_.size() >= kMaxRateLimitKeys;) {
      c = c->second.window_end < now ? counters_.erase(c) : std::next(c);
    }
    if (counters_.size() >= kMaxRateLimitKeys) {
      auto soonest = counters_.begin();
      for (auto c = counters_.begin(); c != counters_.end(); ++c) {
        if (c->second.window_end < soonest->second.window_end) soonest = c;
      }
      counters_.erase(soonest);
    }
  }
  counters_.insert_or_assign(std::move(owned), WindowCounter{1, now + window_});
  return true;
}

std::size_t FixedWindowRateLimiter::tracked_clients() {
  auto guard = mutex_.lock();
  return counters_.size();
}

std::shared_ptr<FixedWindowRateLimiter> new_client_rate_limiter(
    std::int64_t limit, std::chrono::nanoseconds window,
    const std::vector<std::string>& trusted_proxy_texts, Instant now) {
  if (limit == 0) return nullptr;
  std::uint64_t effective = limit < 0 ? kDefaultRateLimit : static_cast<std::uint64_t>(limit);
  std::vector<TrustedProxy> trusted;
  for (const std::string& text : trusted_proxy_texts) {
    if (std::optional<TrustedProxy> proxy = parse_cidr(text)) trusted.push_back(*proxy);
  }
  return std::make_shared<FixedWindowRateLimiter>(effective, window, std::move(trusted), now);
}

}  // namespace quillbox::mcp
