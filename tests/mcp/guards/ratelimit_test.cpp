#include "mcp/guards/ratelimit.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace quillbox::mcp {
namespace {

using std::chrono::seconds;

constexpr Instant kStart{std::chrono::hours(1)};

Instant at(std::int64_t s) { return kStart + seconds(s); }

TEST(RateLimit, TrustedProxyEntries) {
  struct Case {
    std::string_view text;
    bool parses;
  };
  const Case cases[] = {
      {"10.0.0.0/8", true},
      {"0.0.0.0/0", true},
      {"192.0.2.1", true},
      {"::1", true},
      {"fd00::/8", true},
      {"2001:db8::/128", true},
      {"10.0.0.0/08", false},
      {"10.0.0.0/33", false},
      {"10.0.0.0/", false},
      {"fe80::1%eth0/64", false},
      {"fe80::1%eth0", false},
      {"::/129", false},
      {"10.0.0/8", false},
      {"host.example", false},
      {"", false},
      {"10.0.0.0/+8", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_cidr(c.text).has_value(), c.parses) << c.text;

  auto matches = [](std::string_view entry, std::string_view peer) {
    return parse_cidr(entry)->matches(*IpAddress::parse(peer));
  };
  EXPECT_TRUE(matches("0.0.0.0/0", "203.0.113.9"));
  EXPECT_FALSE(matches("0.0.0.0/0", "::1")) << "an IPv4 entry never matches an IPv6 peer";
  EXPECT_TRUE(matches("::1", "::1"));
  EXPECT_FALSE(matches("::1", "127.0.0.1"));
  EXPECT_TRUE(matches("10.0.0.0/8", "10.255.0.1"));
  EXPECT_FALSE(matches("10.0.0.0/8", "11.0.0.1"));
  EXPECT_TRUE(matches("192.168.4.0/22", "192.168.7.255"));
  EXPECT_FALSE(matches("192.168.4.0/22", "192.168.8.0"));
}

TEST(RateLimit, ClientKeys) {
  std::vector<TrustedProxy> trusted{*parse_cidr("10.0.0.0/8")};
  struct Case {
    const char* label;
    std::vector<TrustedProxy> trusted;
    std::string_view peer;
    std::string_view forwarded_for;
    std::string_view real_ip;
    std::string_view key;
  };
  const Case cases[] = {
      {"IPv4 peer", {}, "127.0.0.1", "", "", "127.0.0.1"},
      {"IPv6 peer", {}, "::1", "", "", "::1"},
      {"port dropped", {}, "127.0.0.1:51234", "", "", "127.0.0.1"},
      {"bracketed port dropped", {}, "[::1]:51234", "", "", "::1"},
      {"no peer", {}, "", "", "", "unknown"},
      {"untrusted peer's headers ignored", trusted, "192.0.2.1", "203.0.113.9", "198.51.100.4",
       "192.0.2.1"},
      {"no proxies, headers ignored", {}, "10.1.2.3", "203.0.113.9", "", "10.1.2.3"},
      {"forwarded client", trusted, "10.1.2.3", "203.0.113.9, 10.1.2.3", "", "203.0.113.9"},
      {"real ip", trusted, "10.1.2.3", "", "198.51.100.4", "198.51.100.4"},
      {"neither header", trusted, "10.1.2.3", "", "", "10.1.2.3"},
      {"trusted peer with a port", trusted, "10.1.2.3:4000", "203.0.113.9", "", "203.0.113.9"},
      // A client behind an appending proxy writes its own first element; it does not count.
      {"spoofed first element", trusted, "10.1.2.3", "1.2.3.4, 203.0.113.9", "", "203.0.113.9"},
      {"chain of trusted proxies", trusted, "10.1.2.3", "203.0.113.9,10.0.0.7, 10.9.9.9", "",
       "203.0.113.9"},
      {"empty first element, all else trusted", trusted, "10.1.2.3", ",10.0.0.7", "", ""},
      {"not an address", trusted, "10.1.2.3", "unknown", "", "unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(client_address_key(c.trusted, c.peer, c.forwarded_for, c.real_ip), c.key) << c.label;
  }

  EXPECT_EQ(split_host_port("[::1]:80"), "::1");
  EXPECT_EQ(split_host_port("::1"), std::nullopt);
  EXPECT_EQ(split_host_port("a:8]0"), std::nullopt);
  EXPECT_EQ(split_host_port("noport"), std::nullopt);
}

TEST(RateLimit, FixedWindows) {
  auto limiter = new_client_rate_limiter(60, seconds(60), {}, kStart);
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(limiter->check("a", at(i % 60))) << i;
  EXPECT_FALSE(limiter->check("a", at(59))) << "the 61st within the window";
  EXPECT_FALSE(limiter->check("a", at(60))) << "the window's end still belongs to it";
  EXPECT_TRUE(limiter->check("b", at(60))) << "another client has its own window";
  EXPECT_TRUE(limiter->check("a", at(61))) << "a new window";
  EXPECT_TRUE(limiter->check("a", at(61)));

  auto one = new_client_rate_limiter(1, seconds(60), {}, kStart);
  EXPECT_TRUE(one->check("a", at(0)));
  EXPECT_FALSE(one->check("a", at(1)));
  EXPECT_TRUE(one->check("a", at(61)));
  EXPECT_FALSE(one->check("a", at(62)));

  EXPECT_EQ(new_client_rate_limiter(0, seconds(60), {}, kStart), nullptr) << "0 turns it off";
  auto negative = new_client_rate_limiter(-5, seconds(60), {}, kStart);
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(negative->check("a", at(0)));
  EXPECT_FALSE(negative->check("a", at(0))) << "a negative limit acts as 60";

  auto proxies = new_client_rate_limiter(5, seconds(60), {"10.0.0.0/8", "bogus", "::1"}, kStart);
  EXPECT_EQ(proxies->trusted_proxies().size(), 2u) << "entries that do not parse are dropped";
}

TEST(RateLimit, SweepAndKeyCap) {
  auto limiter = new_client_rate_limiter(2, seconds(60), {}, kStart);
  for (int i = 0; i < 100; ++i) limiter->check("old-" + std::to_string(i), at(0));
  limiter->check("late", at(299));
  EXPECT_EQ(limiter->tracked_clients(), 101u) << "no sweep before 300 seconds";
  limiter->check("later", at(300));
  EXPECT_EQ(limiter->tracked_clients(), 2u) << "ended windows swept";

  // At the cap, a new client evicts the window that ends first, and is admitted.
  auto capped = new_client_rate_limiter(1, seconds(60), {}, kStart);
  ASSERT_TRUE(capped->check("first", at(0)));
  for (std::size_t i = 1; i < kMaxRateLimitKeys; ++i) {
    capped->check("k" + std::to_string(i), at(1));
  }
  ASSERT_EQ(capped->tracked_clients(), kMaxRateLimitKeys);
  EXPECT_FALSE(capped->check("first", at(2)));
  EXPECT_TRUE(capped->check("newcomer", at(2)));
  EXPECT_EQ(capped->tracked_clients(), kMaxRateLimitKeys);
  EXPECT_TRUE(capped->check("first", at(2))) << "the evicted client starts again";
}

}  // namespace
}  // namespace quillbox::mcp
