// What the egress broker reads from its clients and writes back: exactly one request per
// connection, in a strict subset of HTTP/1.1 (every part bounded, the head within 30 s and the
// body within 60 s, every ambiguity of body framing refused), and its answers, which always
// close the connection. The stream is the plain client socket or the intercepted TLS tunnel.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "mcp/http/connection.hpp"

namespace quillbox::mcp {

inline constexpr std::size_t kMaxProxyBody = 16777216;

struct ProxyRequest {
  std::string method;
  std::string target;
  // Lower-case names; repeated headers merged (", ", or "; " for cookies); values may carry
  // credentials.
  std::map<std::string, SecretString> headers;
  SecretBytes body;
};

// Either the reader's own text ("invalid header", "proxy deadline", ...) or the stream's error.
struct ProxyReadError {
  std::string text;
};

// One request; none when the peer closed before sending a byte.
Result<std::optional<ProxyRequest>, ProxyReadError> read_proxy_request(
    ConnectionStream& stream, const MonotonicClock& clock = monotonic_clock());

// The status line, "Connection: close", the length, the headers that are safe to write (others
// are skipped), the body. Errors: "write broker response", "write broker headers", "write broker
// body".
Result<void, std::string> write_broker_response(
    ConnectionStream& stream, std::uint16_t status,
    const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body);

// The broker's plain-text refusal: the message and a line feed.
Result<void, std::string> write_broker_error(ConnectionStream& stream, std::uint16_t status,
                                             std::string_view message);

// Brackets removed, an IP address in its standard form, a Unicode name in its IDNA ASCII form,
// anything else ASCII lower-cased.
std::string normalize_broker_host(std::string_view host);

}  // namespace quillbox::mcp
