// Between reading a request and routing it: the request target is cleaned (unclean paths are
// redirected, bad escapes refused) and decoded into the routing target; the Origin header is
// checked against the Host header with the host parsing both share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quillbox::mcp {

// The routing target that matches no route (a decoded segment held "%", "/" or "?").
inline constexpr std::string_view kUnroutableTarget{"/\0unroutable", 12};

struct TargetRedirect {
  std::string location;
};
struct TargetInvalid {};
struct TargetRoute {
  std::string target;  // "/" and the decoded segments, then "?" and the raw query if any
};
using TargetOutcome = std::variant<TargetRedirect, TargetInvalid, TargetRoute>;

// Cleans the path (empty and "." segments dropped, ".." removing the previous one, a trailing
// "/" kept); a path that changes is redirected to its escaped clean form with the query kept.
TargetOutcome normalize_request_target(std::string_view target);

// Percent-decoded bytes as UTF-8 (invalid sequences become U+FFFD); none when a "%" is not
// followed by two hexadecimal digits.
std::optional<std::string> percent_decode_path(std::string_view text);

// A host and port as the Host and Origin headers name them.
struct Authority {
  std::string host;  // lower-cased name, or the canonical text of an IP address (no brackets)
  std::uint16_t port = 0;

  friend bool operator==(const Authority&, const Authority&) = default;
};

// "host", "host:port", "[v6]" or "[v6]:port"; none for anything else (bytes outside 0x21-0x7E,
// any of # % / ? @ \, a bad label, "host:").
std::optional<Authority> parse_authority(std::string_view text, std::uint16_t default_port);

// Non-empty ASCII digits with a value from 1 to 65535.
std::optional<std::uint16_t> parse_port(std::string_view text);

// Same host text byte for byte and same port.
bool authority_equals(const Authority& a, const Authority& b);

// "localhost" in any case, 127.x.y.z, ::1 or ::ffff:127.x.y.z.
bool is_loopback_host(std::string_view host);

// Over TLS: no Origin and a Host that parses, or an "https://" Origin naming the Host's host and
// port (443 by default). Plain: a loopback Host (port 80 by default) and, if present, an
// "http" or "https" Origin with a loopback host. Absent headers are passed as empty.
bool origin_allowed(std::string_view origin, std::string_view host, bool tls);

}  // namespace quillbox::mcp
