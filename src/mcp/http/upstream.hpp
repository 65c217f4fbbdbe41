// Outbound HTTP requests made on an agent's behalf (the API tool, the web-search client, the
// egress broker's tunnels): the host is resolved and vetted, the connection goes only to the
// vetted addresses, and one HTTP/1.1 request is sent and its answer read within size limits.
//
// There is no proxy (proxy variables are ignored), no redirect is followed (a 3xx answer is the
// result; a caller that follows redirects does so itself), and nothing is reused between requests. TLS peers are verified, against the
// request's certificate authorities when it has any, otherwise against the system's roots.
// Every wait is bounded by the request's RequestContext, examined at least every 10 ms and once
// more when an operation completes; a raised flag or a passed deadline wins over whatever the
// operation produced. Failures are a small set of fixed texts; the network's own errors are not
// passed on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "mcp/http/connection.hpp"
#include "mcp/http/dns.hpp"
#include "mcp/http/socket.hpp"
#include "mcp/http/tls.hpp"
#include "mcp/server/request_context.hpp"

namespace quillbox::mcp {

inline constexpr std::string_view kCannotConfigureDns = "cannot configure upstream DNS";
inline constexpr std::string_view kCannotResolveUpstream = "cannot resolve upstream host";
inline constexpr std::string_view kInvalidTemplateUrl = "invalid template URL";
inline constexpr std::string_view kCannotReachUpstream = "cannot reach upstream";
inline constexpr std::string_view kCannotConfigureConnection =
    "cannot configure upstream connection";
inline constexpr std::string_view kInvalidRequestMethod = "invalid request method";
inline constexpr std::string_view kUpstreamFailed = "upstream request failed";
inline constexpr std::string_view kUpstreamHeadersTooLarge = "upstream response headers too large";
inline constexpr std::size_t kMaxUpstreamHeaderBytes = 65536;
inline constexpr std::size_t kMaxUpstreamAddressesCollected = 33;

struct UpstreamRequest {
  std::string method;
  std::string url;   // "http://" or "https://"; the path and query are sent as written
  std::string host;  // the URL's host, without brackets or port
  // Sent unchanged and in order; values may carry credentials.
  std::vector<std::pair<std::string, SecretString>> headers;
  SecretBytes body;
  // Addresses the caller's URL validation produced (a literal IP, a loopback target), or none.
  std::vector<SocketAddress> addresses;
  std::chrono::nanoseconds timeout{std::chrono::seconds(30)};
  std::uint64_t response_limit = 1048576;
  std::optional<SocketAddress> dns_server;
  bool allow_private = false;
  std::vector<CaCertificate> ca_certificates;
  // Presented to a TLS server that asks for a client certificate.
  std::optional<TlsClientIdentity> client_identity;
  RequestContext context = RequestContext::root();
  // Where the system's resolver configuration is read from (tests point it elsewhere).
  std::string resolver_config_path = std::string(kSystemResolverConfig);
};

struct UpstreamResponse {
  std::uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // every value, in received order
  SecretBytes body;  // at most response_limit + 1 bytes: one more means the body was longer
};

// The host's addresses with the port (at most 32). A literal IP is used as it is; a name is
// looked up (through dns_server, or the system's configuration) within 10 s, both families at
// once. Without allow_private, blocked names and private addresses are refused before anything
// is sent. Failures: the context's texts, "blocked private or local upstream host", "cannot
// configure upstream DNS", "cannot resolve upstream host", "invalid upstream address set".
Result<std::vector<SocketAddress>, std::string> resolve_upstream_host(
    std::string_view host, std::uint16_t port, const std::optional<SocketAddress>& dns_server,
    bool allow_private, const RequestContext& context,
    const std::string& resolver_config_path = std::string(kSystemResolverConfig));

// A TCP connection to the first address that accepts one, tried in order; "cannot reach
// upstream" when none does, the context's texts when it ends first.
Result<UniqueFd, std::string> connect_upstream(std::span<const SocketAddress> addresses,
                                               const RequestContext& context);

// The addresses of a request: the given ones checked again, or the URL's host resolved with its
// explicit or default port ("invalid template URL" when there is none).
Result<std::vector<SocketAddress>, std::string> upstream_request_addresses(
    const UpstreamRequest& request);

// Reads one answer from an upstream connection: interim 1xx answers skipped, the header block
// limit, the body by chunks, length or the end of the stream, at most response_limit + 1 bytes.
// Failures: "upstream response headers too large", "upstream request failed", and the
// context's texts when the connection's stream carries them.
Result<UpstreamResponse, std::string> read_upstream_response(HttpConnection& conn,
                                                             std::string_view method,
                                                             std::uint64_t response_limit);

// Sends the request to its vetted addresses and reads the answer: a response header block of
// at most 65,536 bytes (each header counted as name + value + 4), a body of at most
// response_limit + 1 bytes (the rest is never read). Failures: the texts above, "invalid
// request method" (before anything is sent), "upstream request failed".
Result<UpstreamResponse, std::string> send_upstream_request(const UpstreamRequest& request);

// The status line and headers of an answer whose body is streamed.
struct UpstreamHead {
  std::uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // every value, in received order
  std::optional<std::uint64_t> content_length;              // when the answer declared one
};

// Takes the body piece by piece; an error ends the request with that error.
using UpstreamBodySink = std::function<Result<void, std::string>(std::span<const std::uint8_t>)>;

// Why a streamed request failed: the kind for the caller to choose its wording by, and the text.
struct UpstreamFailure {
  enum class Kind : std::uint8_t {
    kFailed,       // the fixed texts above
    kTimedOut,     // the context's deadline passed
    kCancelled,    // the context was cancelled
    kCertificate,  // the peer's certificate did not verify; the text says why
    kSink,         // the body sink refused; the text is its error
  };
  Kind kind = Kind::kFailed;
  std::string text;
};

// Sends the request like send_upstream_request, hands the answer's head to on_head and, when
// that returns a sink, feeds it the body in reads of at most 32 KiB (a chunked body is gathered
// first): at most response_limit + 1 bytes, so a longer body shows as one byte too many. An
// answer that ends before its declared length is not a failure here: the caller compares what
// it received with content_length. Without a sink the body is never read.
Result<UpstreamHead, UpstreamFailure> stream_upstream_request(
    const UpstreamRequest& request,
    const std::function<std::optional<UpstreamBodySink>(const UpstreamHead&)>& on_head);

}  // namespace quillbox::mcp
