#include "mcp/http/upstream.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "base/url.hpp"
#include "mcp/http/connection.hpp"
#include "mcp/http/http_text.hpp"
#include "mcp/http/request.hpp"
#include "mcp/http/upstream_address.hpp"

namespace quillbox::mcp {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr milliseconds kCheckInterval{10};
constexpr nanoseconds kLookupLimit = std::chrono::seconds(10);
constexpr nanoseconds kConnectLimit = std::chrono::seconds(10);
constexpr int kMaxInterimResponses = 8;

std::string text(std::string_view t) { return std::string(t); }

RequestContext child(const RequestContext& parent, nanoseconds limit) {
  auto count = static_cast<std::uint64_t>(std::max<nanoseconds::rep>(limit.count(), 0));
  return derive_request_deadline(
      parent,
      RequestTimeout{count / 1'000'000'000, static_cast<std::uint32_t>(count % 1'000'000'000)});
}

// The request's failure as one of the fixed texts.
NetError context_error(std::string message) {
  return NetError::with_message(NetErrorKind::kOther, std::move(message));
}

std::string failure_text(const NetError& error) {
  if (error.os_code == 0 &&
      (error.message == kUpstreamCancelled || error.message == kUpstreamTimedOut)) {
    return error.message;
  }
  return text(kUpstreamFailed);
}

// A stream that waits in steps of 10 ms and examines the context before each step, so that a
// cancelled or expired request ends within about 10 ms whatever the peer does.
class ContextStream final : public ConnectionStream {
 public:
  ContextStream(std::unique_ptr<ConnectionStream> inner, RequestContext context)
      : inner_(std::move(inner)), context_(std::move(context)) {}

  Result<std::size_t, NetError> read(std::span<std::uint8_t> out, const IoLimits&) override {
    return retry([&](const IoLimits& step) { return inner_->read(out, step); });
  }
  Result<std::size_t, NetError> write(std::span<const std::uint8_t> in, const IoLimits&) override {
    return retry([&](const IoLimits& step) { return inner_->write(in, step); });
  }
  Result<void, NetError> handshake(const IoLimits&, const IoLimits&) override {
    auto done = retry([&](const IoLimits& step) -> Result<std::size_t, NetError> {
      TRY(inner_->handshake(step, step));
      return std::size_t{0};
    });
    if (!done) return unexpected(std::move(done).error());
    return {};
  }
  int socket() const override { return inner_->socket(); }
  bool is_tls() const override { return inner_->is_tls(); }

 private:
  template <class Op>
  Result<std::size_t, NetError> retry(Op op) {
    for (;;) {
      if (auto state = check_request_context(context_); !state) {
        return unexpected(context_error(std::move(state).error()));
      }
      IoLimits step{kCheckInterval, std::nullopt, &monotonic_clock(), kReadDeadlineText};
      auto result = op(step);
      if (!result && result.error().is(NetErrorKind::kWouldBlock)) continue;
      return result;
    }
  }

  std::unique_ptr<ConnectionStream> inner_;
  RequestContext context_;
};

// Go's url.URL.Port: the digits after the last ":" of the host, outside brackets.
std::optional<std::uint16_t> explicit_port(std::string_view host) {
  std::size_t colon = host.rfind(':');
  if (colon == std::string_view::npos || host.find(']', colon) != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view digits = host.substr(colon + 1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    if (port > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(port);
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

// The path and query of the URL as written (the fragment dropped), with bytes a request line
// cannot carry percent-encoded.
std::string request_target(std::string_view url) {
  std::size_t authority = url.find("://");
  std::string_view rest = authority == std::string_view::npos ? url : url.substr(authority + 3);
  std::size_t start = rest.find_first_of("/?#");
  rest = start == std::string_view::npos ? std::string_view() : rest.substr(start);
  rest = rest.substr(0, rest.find('#'));
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = rest.empty() || rest.front() != '/' ? "/" : "";
  for (unsigned char c : rest) {
    if (c <= 0x20 || c >= 0x7f) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool is_valid_header(std::string_view name, std::string_view value) {
  if (!is_http_token(name)) return false;
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// The headers the request line and framing own: a caller's copy would contradict them.
bool is_framing_header(std::string_view name) {
  return equals_ignore_ascii_case(name, "content-length") ||
         equals_ignore_ascii_case(name, "transfer-encoding") ||
         equals_ignore_ascii_case(name, "connection");
}

Result<SecretString, std::string> request_head(const UpstreamRequest& request, const GoUrl& url) {
  SecretString out;
  auto add = [&](std::string_view t) { out.append(t.data(), t.size()); };
  add(request.method);
  add(" ");
  add(request_target(request.url));
  add(" HTTP/1.1\r\n");
  bool has_host = false;
  bool has_accept = false;
  for (const auto& [name, value] : request.headers) {
    if (!is_valid_header(name, value.view())) return unexpected(text(kUpstreamFailed));
    has_host = has_host || equals_ignore_ascii_case(name, "host");
    has_accept = has_accept || equals_ignore_ascii_case(name, "accept");
  }
  if (!has_host) {
    add("Host: ");
    add(url.host);
    add("\r\n");
  }
  for (const auto& [name, value] : request.headers) {
    if (is_framing_header(name)) continue;
    add(name);
    add(": ");
    add(value.view());
    add("\r\n");
  }
  if (!has_accept) add("Accept: */*\r\n");
  bool sends_body = !request.body.empty() || request.method == "POST" || request.method == "PUT" ||
                    request.method == "PATCH";
  if (sends_body) add("Content-Length: " + std::to_string(request.body.size()) + "\r\n");
  add("\r\n");
  return out;
}

struct ResponseHead {
  std::uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
};

std::optional<std::uint16_t> parse_status_line(std::string_view line) {
  // "HTTP/1.x NNN[ reason]"
  if (line.size() < 12 || !line.starts_with("HTTP/1.") || line[8] != ' ') return std::nullopt;
  std::uint16_t status = 0;
  for (std::size_t i = 9; i < 12; ++i) {
    if (line[i] < '0' || line[i] > '9') return std::nullopt;
    status = static_cast<std::uint16_t>(status * 10 + (line[i] - '0'));
  }
  if (line.size() > 12 && line[12] != ' ') return std::nullopt;
  if (status < 100) return std::nullopt;
  return status;
}

Result<ResponseHead, std::string> read_response_head(HttpConnection& conn) {
  auto failed = [](const NetError& e) { return failure_text(e); };
  auto line = read_http_line(conn, kMaxRequestLine);
  if (!line) return unexpected(failed(line.error()));
  if (!*line) return unexpected(text(kUpstreamFailed));
  auto decoded = decode_header_line((*line)->view());
  if (!decoded) return unexpected(text(kUpstreamFailed));
  ResponseHead head;
  std::optional<std::uint16_t> status = parse_status_line(*decoded);
  if (!status) return unexpected(text(kUpstreamFailed));
  head.status = *status;

  std::size_t total = 0;
  for (;;) {
    // One line may hold at most the whole allowance: name, ": ", value and CR LF.
    auto header = read_http_line(conn, kMaxUpstreamHeaderBytes + 2);
    if (!header) {
      if (header.error().fault == HttpFault::kTooLarge) {
        return unexpected(text(kUpstreamHeadersTooLarge));
      }
      return unexpected(failed(header.error()));
    }
    if (!*header) return unexpected(text(kUpstreamFailed));
    if ((*header)->view() == "\r\n") return head;
    auto field = decode_header_line((*header)->view());
    if (!field) return unexpected(text(kUpstreamFailed));
    std::size_t colon = field->find(':');
    if (colon == std::string_view::npos || !is_http_token(field->substr(0, colon))) {
      return unexpected(text(kUpstreamFailed));
    }
    std::string_view name = field->substr(0, colon);
    std::string_view value = trim_http_whitespace(field->substr(colon + 1));
    if (__builtin_add_overflow(total, name.size() + value.size() + 4, &total) ||
        total > kMaxUpstreamHeaderBytes) {
      return unexpected(text(kUpstreamHeadersTooLarge));
    }
    head.headers.emplace_back(std::string(name), std::string(value));
  }
}

// The head after any interim (1xx) responses; 101 ends the exchange as it is.
Result<ResponseHead, std::string> read_final_response_head(HttpConnection& conn) {
  ResponseHead response = TRY(read_response_head(conn));
  for (int interim = 0; response.status < 200 && response.status != 101; ++interim) {
    if (interim == kMaxInterimResponses) return unexpected(text(kUpstreamFailed));
    response = TRY(read_response_head(conn));
  }
  return response;
}

// One byte over the limit is read, so that the caller can tell an answer that exceeds it.
std::uint64_t body_cap(std::uint64_t response_limit) {
  return response_limit == std::numeric_limits<std::uint64_t>::max() ? response_limit
                                                                     : response_limit + 1;
}

std::optional<std::string_view> header_value(const ResponseHead& head, std::string_view name) {
  for (const auto& [n, v] : head.headers) {
    if (equals_ignore_ascii_case(n, name)) return v;
  }
  return std::nullopt;
}

// The declared body length: none without a Content-Length; repeated lengths must agree.
Result<std::optional<std::uint64_t>, std::string> declared_length(const ResponseHead& head) {
  std::optional<std::uint64_t> length;
  for (const auto& [name, value] : head.headers) {
    if (!equals_ignore_ascii_case(name, "content-length")) continue;
    std::uint64_t n = 0;
    if (value.empty()) return unexpected(text(kUpstreamFailed));
    for (char c : value) {
      if (c < '0' || c > '9' || __builtin_mul_overflow(n, 10u, &n) ||
          __builtin_add_overflow(n, c - '0', &n)) {
        return unexpected(text(kUpstreamFailed));
      }
    }
    if (length && *length != n) return unexpected(text(kUpstreamFailed));
    length = n;
  }
  return length;
}

bool is_chunked(const ResponseHead& head) {
  auto coding = header_value(head, "transfer-encoding");
  if (!coding) return false;
  std::string_view last = *coding;
  if (std::size_t comma = last.rfind(','); comma != std::string_view::npos) {
    last = last.substr(comma + 1);
  }
  return equals_ignore_ascii_case(trim_http_whitespace(last), "chunked");
}

// The body, at most cap bytes of it.
Result<SecretBytes, std::string> read_response_body(HttpConnection& conn, const ResponseHead& head,
                                                    std::string_view method, std::uint64_t cap) {
  SecretBytes body;
  if (method == "HEAD" || head.status == 204 || head.status == 304) return body;
  auto as_bytes_body = [](SecretString s) {
    return SecretBytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  std::size_t limit = static_cast<std::size_t>(
      std::min<std::uint64_t>(cap, std::numeric_limits<std::size_t>::max() / 2));

  if (is_chunked(head)) {
    SecretString data;
    auto read = read_chunked_data(conn, data, limit);
    if (!read) return unexpected(failure_text(read.error()));
    return as_bytes_body(std::move(data));
  }
  // A transfer coding other than chunked leaves the body to the end of the connection.
  if (!header_value(head, "transfer-encoding")) {
    if (std::optional<std::uint64_t> length = TRY(declared_length(head))) {
      std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(*length, limit));
      body.resize(take);
      if (auto read = conn.read_exact(body.span()); !read) {
        return unexpected(failure_text(read.error()));
      }
      return body;
    }
  }
  // Delimited by the end of the connection.
  std::array<std::uint8_t, 16384> chunk{};
  while (body.size() < limit) {
    std::size_t want = std::min(chunk.size(), limit - body.size());
    auto n = conn.read_some(std::span(chunk).first(want));
    if (!n) return unexpected(failure_text(n.error()));
    if (*n == 0) break;
    body.append(chunk.data(), *n);
  }
  secure_wipe(chunk.data(), chunk.size());
  return body;
}

}  // namespace

Result<UpstreamResponse, std::string> read_upstream_response(HttpConnection& conn,
                                                             std::string_view method,
                                                             std::uint64_t response_limit) {
  ResponseHead response = TRY(read_final_response_head(conn));
  SecretBytes body = TRY(read_response_body(conn, response, method, body_cap(response_limit)));
  return UpstreamResponse{response.status, std::move(response.headers), std::move(body)};
}

Result<std::vector<SocketAddress>, std::string> resolve_upstream_host(
    std::string_view host, std::uint16_t port, const std::optional<SocketAddress>& dns_server,
    bool allow_private, const RequestContext& context, const std::string& resolver_config_path) {
  TRY(check_request_context(context));
  if (!allow_private && is_blocked_upstream_host(host)) return unexpected(text(kBlockedUpstream));
  if (std::optional<IpAddress> ip = IpAddress::parse(host)) {
    std::vector<SocketAddress> one{SocketAddress{*ip, port}};
    TRY(check_upstream_address(host, one, allow_private));
    return one;
  }
  ResolverConfig config;
  if (dns_server) {
    config = single_server_config(*dns_server);
  } else {
    auto loaded = load_resolver_config(resolver_config_path);
    if (!loaded) return unexpected(text(kCannotConfigureDns));
    config = std::move(*loaded);
  }
  RequestContext lookup = child(context, kLookupLimit);
  auto found = lookup_ip_addresses(host, config, lookup, kMaxUpstreamAddressesCollected);
  TRY(check_request_context(context));
  if (!found) {
    if (found.error() == kUpstreamCancelled || found.error() == kUpstreamTimedOut) {
      // The lookup's own 10 s ran out while the caller's context is still live.
      return unexpected(text(kCannotResolveUpstream));
    }
    return unexpected(std::move(found).error());
  }
  std::vector<SocketAddress> addresses;
  for (const IpAddress& ip : *found) addresses.push_back(SocketAddress{ip, port});
  TRY(check_upstream_address(host, addresses, allow_private));
  return addresses;
}

Result<UniqueFd, std::string> connect_upstream(std::span<const SocketAddress> addresses,
                                               const RequestContext& context) {
  for (const SocketAddress& address : addresses) {
    TRY(check_request_context(context));
    int fd =
        ::socket(address.ip.v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) continue;
    UniqueFd socket(fd, real_file_ops());
    sockaddr_storage storage{};
    socklen_t length = address.to_sockaddr(storage);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
      if (errno != EINPROGRESS) continue;
      bool connected = false;
      for (;;) {
        TRY(check_request_context(context));
        pollfd p{fd, POLLOUT, 0};
        int ready = ::poll(&p, 1, static_cast<int>(kCheckInterval.count()));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        int error = 0;
        socklen_t size = sizeof error;
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        break;
      }
      if (!connected) continue;
    }
    // A connection made after the deadline is not used.
    TRY(check_request_context(context));
    return socket;
  }
  TRY(check_request_context(context));
  return unexpected(text(kCannotReachUpstream));
}

Result<std::vector<SocketAddress>, std::string> upstream_request_addresses(
    const UpstreamRequest& request) {
  TRY(check_request_context(request.context));
  if (!request.addresses.empty()) {
    TRY(check_upstream_address(request.host, request.addresses, request.allow_private));
    return request.addresses;
  }
  auto url = parse_go_url(request.url);
  if (!url) return unexpected(text(kInvalidTemplateUrl));
  std::optional<std::uint16_t> port = explicit_port(url->host);
  if (!port) port = default_port(url->scheme);
  if (!port) return unexpected(text(kInvalidTemplateUrl));
  return resolve_upstream_host(request.host, *port, request.dns_server, request.allow_private,
                               request.context, request.resolver_config_path);
}

namespace {

UpstreamFailure failure_of(std::string text) {
  using Kind = UpstreamFailure::Kind;
  Kind kind = text == kUpstreamTimedOut    ? Kind::kTimedOut
              : text == kUpstreamCancelled ? Kind::kCancelled
                                           : Kind::kFailed;
  return UpstreamFailure{kind, std::move(text)};
}

// The connection to the request's host, the TLS handshake done and the request sent on it.
Result<std::unique_ptr<HttpConnection>, UpstreamFailure> open_and_send(
    const UpstreamRequest& request) {
  auto addresses = upstream_request_addresses(request);
  if (!addresses) return unexpected(failure_of(std::move(addresses).error()));
  auto url = parse_go_url(request.url);
  if (!url || (url->scheme != "http" && url->scheme != "https")) {
    return unexpected(failure_of(text(kInvalidTemplateUrl)));
  }
  std::optional<TlsClientConfig> tls;
  if (url->scheme == "https") {
    auto config = make_tls_client_config(
        request.ca_certificates, request.client_identity ? &*request.client_identity : nullptr);
    if (!config) return unexpected(failure_of(text(kCannotConfigureConnection)));
    tls = std::move(*config);
  }
  if (!is_http_token(request.method)) return unexpected(failure_of(text(kInvalidRequestMethod)));
  auto head = request_head(request, *url);
  if (!head) return unexpected(failure_of(std::move(head).error()));

  // The client's connect limit: the lesser of the request's timeout and 10 s.
  RequestContext connecting = child(request.context, std::min(request.timeout, kConnectLimit));
  auto socket = connect_upstream(*addresses, connecting);
  if (!socket) {
    if (auto live = check_request_context(request.context); !live) {
      return unexpected(failure_of(std::move(live).error()));
    }
    if (socket.error() == kUpstreamTimedOut) return unexpected(failure_of(text(kUpstreamTimedOut)));
    return unexpected(failure_of(text(kUpstreamFailed)));
  }
  std::unique_ptr<ConnectionStream> stream;
  if (tls) {
    auto secured = make_tls_client_stream(std::move(*socket), *tls, request.host);
    if (!secured) return unexpected(failure_of(text(kUpstreamFailed)));
    stream = std::move(*secured);
  } else {
    stream = make_socket_stream(std::move(*socket));
  }
  auto conn = std::make_unique<HttpConnection>(
      std::make_unique<ContextStream>(std::move(stream), request.context));
  if (auto shook = conn->stream().handshake({}, {}); !shook) {
    if (shook.error().is(NetErrorKind::kCertificate)) {
      return unexpected(
          UpstreamFailure{UpstreamFailure::Kind::kCertificate, shook.error().message});
    }
    return unexpected(failure_of(failure_text(shook.error())));
  }
  if (auto sent = conn->write_all(as_bytes(head->view())); !sent) {
    return unexpected(failure_of(failure_text(sent.error())));
  }
  if (auto sent = conn->write_all(request.body.span()); !sent) {
    return unexpected(failure_of(failure_text(sent.error())));
  }
  return conn;
}

// Feeds the body to the sink, at most cap bytes of it; an early end of a declared length ends
// the body without an error.
Result<void, UpstreamFailure> stream_response_body(HttpConnection& conn, const ResponseHead& head,
                                                   std::optional<std::uint64_t> length,
                                                   std::uint64_t cap,
                                                   const UpstreamBodySink& sink) {
  auto to_sink = [&](std::span<const std::uint8_t> bytes) -> Result<void, UpstreamFailure> {
    if (auto taken = sink(bytes); !taken) {
      return unexpected(UpstreamFailure{UpstreamFailure::Kind::kSink, std::move(taken).error()});
    }
    return {};
  };
  std::size_t limit = static_cast<std::size_t>(
      std::min<std::uint64_t>(cap, std::numeric_limits<std::size_t>::max() / 2));
  if (is_chunked(head)) {
    SecretString data;
    auto read = read_chunked_data(conn, data, limit);
    if (!read) return unexpected(failure_of(failure_text(read.error())));
    return to_sink(as_bytes(data.view()));
  }
  std::uint64_t left = length ? std::min<std::uint64_t>(*length, limit) : limit;
  std::array<std::uint8_t, 32768> chunk{};
  while (left > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), left));
    auto n = conn.read_some(std::span(chunk).first(want));
    if (!n) {
      // A peer that closes before the declared length is a short body, not a broken stream.
      if (length && n.error().is(NetErrorKind::kUnexpectedEof)) break;
      return unexpected(failure_of(failure_text(n.error())));
    }
    if (*n == 0) break;
    left -= *n;
    TRY(to_sink(std::span(chunk).first(*n)));
  }
  return {};
}

}  // namespace

Result<UpstreamResponse, std::string> send_upstream_request(const UpstreamRequest& request) {
  auto opened = open_and_send(request);
  auto answered = [&]() -> Result<UpstreamResponse, std::string> {
    if (!opened) {
      // A certificate that did not verify is one more failed request here.
      if (opened.error().kind == UpstreamFailure::Kind::kCertificate) {
        return unexpected(text(kUpstreamFailed));
      }
      return unexpected(std::move(opened).error().text);
    }
    return read_upstream_response(**opened, request.method, request.response_limit);
  }();
  // The context decides last: an answer that arrived after a cancel or the deadline is dropped.
  TRY(check_request_context(request.context));
  return answered;
}

Result<UpstreamHead, UpstreamFailure> stream_upstream_request(
    const UpstreamRequest& request,
    const std::function<std::optional<UpstreamBodySink>(const UpstreamHead&)>& on_head) {
  auto run = [&]() -> Result<UpstreamHead, UpstreamFailure> {
    std::unique_ptr<HttpConnection> conn = TRY(open_and_send(request));
    auto response = read_final_response_head(*conn);
    if (!response) return unexpected(failure_of(std::move(response).error()));
    auto length = declared_length(*response);
    if (!length) return unexpected(failure_of(std::move(length).error()));
    UpstreamHead head{response->status, response->headers, *length};
    bool has_body = request.method != "HEAD" && head.status != 204 && head.status != 304;
    if (std::optional<UpstreamBodySink> sink = on_head(head); sink && has_body) {
      TRY(stream_response_body(*conn, *response, *length, body_cap(request.response_limit), *sink));
    }
    return head;
  };
  auto result = run();
  if (auto live = check_request_context(request.context); !live) {
    return unexpected(failure_of(std::move(live).error()));
  }
  return result;
}

}  // namespace quillbox::mcp
