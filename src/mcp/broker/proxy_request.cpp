#include "mcp/broker/proxy_request.hpp"

#include <algorithm>

#include "base/idna.hpp"
#include "base/utf8.hpp"
#include "mcp/http/http_text.hpp"
#include "mcp/http/socket.hpp"

namespace quillbox::mcp {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::size_t kMaxRequestLine = 8192;
constexpr std::size_t kMaxHead = 65536;
constexpr std::size_t kMaxChunkLine = 1024;
constexpr std::size_t kMaxChunkFraming = 65536;

IoLimits limits_until(Instant deadline, const MonotonicClock& clock, std::string_view text) {
  IoLimits limits;
  limits.deadline = deadline;
  limits.clock = &clock;
  limits.deadline_text = text;
  return limits;
}

// The time left, at least a millisecond, mirrored into the socket's receive timeout.
Result<IoLimits, ProxyReadError> receive_limits(ConnectionStream& stream, Instant deadline,
                                                const MonotonicClock& clock,
                                                std::string_view deadline_text) {
  Instant now = clock.now();
  if (now >= deadline) return unexpected(ProxyReadError{std::string(deadline_text)});
  Duration left = std::max<Duration>(deadline - now, milliseconds(1));
  (void)stream.apply_timeout(true, left);
  IoLimits limits = limits_until(deadline, clock, deadline_text);
  limits.timeout = left;
  return limits;
}

// One line with its CR LF; empty when the peer closed before any byte.
Result<SecretString, ProxyReadError> read_line(ConnectionStream& stream, std::size_t limit,
                                               Instant deadline, const MonotonicClock& clock) {
  SecretString line;
  if (limit == 0) return unexpected(ProxyReadError{"proxy line exceeds limits"});
  while (true) {
    IoLimits limits = TRY(receive_limits(stream, deadline, clock, "proxy deadline"));
    std::uint8_t byte = 0;
    auto n = stream.read(std::span(&byte, 1), limits);
    if (!n) return unexpected(ProxyReadError{n.error().text()});
    if (*n == 0) {
      if (line.empty()) return line;
      return unexpected(ProxyReadError{"incomplete proxy line"});
    }
    line.push_back(static_cast<char>(byte));
    if (line.view().ends_with("\r\n")) return line;
    if (line.size() >= limit) return unexpected(ProxyReadError{"proxy line exceeds limits"});
  }
}

Result<void, ProxyReadError> read_body(ConnectionStream& stream, SecretBytes& body,
                                       std::size_t count, Instant deadline,
                                       const MonotonicClock& clock) {
  std::uint8_t buffer[8192];
  while (count > 0) {
    IoLimits limits = TRY(receive_limits(stream, deadline, clock, "body deadline"));
    auto n = stream.read(std::span(buffer, std::min(count, sizeof buffer)), limits);
    if (!n) {
      secure_wipe(buffer, sizeof buffer);
      return unexpected(ProxyReadError{n.error().text()});
    }
    if (*n == 0) {
      secure_wipe(buffer, sizeof buffer);
      return unexpected(ProxyReadError{"incomplete body"});
    }
    body.append(buffer, *n);
    secure_wipe(buffer, *n);
    count -= *n;
  }
  return {};
}

std::string_view before_crlf(std::string_view line) {
  std::size_t at = line.find("\r\n");
  return at == std::string_view::npos ? std::string_view() : line.substr(0, at);
}

bool is_header_value_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    unsigned char b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b != 0x7F);
  });
}

Result<void, std::string> write_all(ConnectionStream& stream, std::string_view bytes,
                                    std::string_view error) {
  IoLimits limits;
  limits.timeout = seconds(60);
  limits.deadline_text = kWriteDeadlineText;
  std::span<const std::uint8_t> rest = as_bytes(bytes);
  while (!rest.empty()) {
    auto n = stream.write(rest, limits);
    if (!n) return unexpected(std::string(error));
    rest = rest.subspan(*n);
  }
  return {};
}

// The standard phrase, or none: the broker answers with upstream codes it may not know.
std::string_view broker_reason_phrase(std::uint16_t status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "";
  }
}

}  // namespace

std::string normalize_broker_host(std::string_view host) {
  while (host.starts_with("[")) host.remove_prefix(1);
  while (host.ends_with("]")) host.remove_suffix(1);
  if (auto ip = IpAddress::parse(host)) return ip->text();
  // A Unicode name (a passthrough entry, a CONNECT target from a client without IDNA) compares as
  // the ASCII form clients put on the wire; one IDNA refuses stays as it is and matches nothing.
  if (std::any_of(host.begin(), host.end(),
                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    if (auto ascii = domain_to_ascii(host)) return std::move(*ascii);
  }
  return ascii_lowercase(host);
}

Result<std::optional<ProxyRequest>, ProxyReadError> read_proxy_request(
    ConnectionStream& stream, const MonotonicClock& clock) {
  Instant head_deadline = clock.now() + seconds(30);
  SecretString request_line = TRY(read_line(stream, kMaxRequestLine, head_deadline, clock));
  if (request_line.empty()) return std::optional<ProxyRequest>();
  if (!is_valid_utf8(request_line.view())) {
    return unexpected(ProxyReadError{"invalid request line"});
  }
  std::string_view text = before_crlf(request_line.view());
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ' ') {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  bool target_ok = parts.size() == 3 && !parts[1].empty() &&
                   std::all_of(parts[1].begin(), parts[1].end(), [](char c) {
                     unsigned char b = static_cast<unsigned char>(c);
                     return b > 0x20 && b != 0x7F;
                   });
  if (!target_ok || !is_http_token(parts[0]) ||
      (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0")) {
    return unexpected(ProxyReadError{"invalid request line"});
  }
  ProxyRequest request;
  request.method = std::string(parts[0]);
  request.target = std::string(parts[1]);

  std::size_t budget = kMaxHead - request_line.size();
  while (true) {
    SecretString line = TRY(read_line(stream, budget, head_deadline, clock));
    if (line.empty()) return unexpected(ProxyReadError{"invalid header"});
    budget -= line.size();
    if (line.view() == "\r\n") break;
    std::string_view l = before_crlf(line.view());
    std::size_t colon = l.find(':');
    if (!is_valid_utf8(line.view()) || colon == std::string_view::npos ||
        !is_http_token(l.substr(0, colon)) || !is_header_value_text(l.substr(colon + 1))) {
      return unexpected(ProxyReadError{"invalid header"});
    }
    std::string name = ascii_lowercase(l.substr(0, colon));
    std::string_view value = trim_http_whitespace(l.substr(colon + 1));
    auto existing = request.headers.find(name);
    if (existing == request.headers.end()) {
      request.headers.emplace(name, SecretString(value));
      continue;
    }
    if (name == "host" || name == "content-length" || name == "transfer-encoding") {
      return unexpected(ProxyReadError{"ambiguous framing"});
    }
    existing->second.append(name == "cookie" ? std::string_view("; ") : std::string_view(", "));
    existing->second.append(value.data(), value.size());
  }

  if (!request.headers.contains("host")) return unexpected(ProxyReadError{"missing Host"});
  std::optional<std::size_t> length;
  if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
    std::string_view digits = it->second.view();
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
      return unexpected(ProxyReadError{"invalid Content-Length"});
    }
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    if (digits.size() > 8 || std::stoull(std::string(digits)) > kMaxProxyBody) {
      return unexpected(ProxyReadError{"invalid body framing"});
    }
    length = std::stoull(std::string(digits));
  }
  bool chunked = request.headers.contains("transfer-encoding");
  if (chunked && length) return unexpected(ProxyReadError{"invalid body framing"});
  if (auto it = request.headers.find("expect"); it != request.headers.end()) {
    bool continue_100 = equals_ignore_ascii_case(it->second.view(), "100-continue");
    request.headers.erase(it);
    if (!continue_100) return unexpected(ProxyReadError{"unsupported expectation"});
    auto sent = write_all(stream, "HTTP/1.1 100 Continue\r\n\r\n", "write 100 Continue");
    if (!sent) return unexpected(ProxyReadError{sent.error()});
  }

  Instant body_deadline = clock.now() + seconds(60);
  if (chunked) {
    if (!equals_ignore_ascii_case(request.headers.at("transfer-encoding").view(), "chunked")) {
      return unexpected(ProxyReadError{"unsupported transfer encoding"});
    }
    std::size_t framing = 0;
    while (true) {
      SecretString size_line = TRY(read_line(stream, kMaxChunkLine, body_deadline, clock));
      if (size_line.empty()) return unexpected(ProxyReadError{"incomplete body"});
      framing += size_line.size();
      if (framing > kMaxChunkFraming)
        return unexpected(ProxyReadError{"chunk framing exceeds limits"});
      if (!is_valid_utf8(size_line.view())) return unexpected(ProxyReadError{"invalid chunk"});
      std::string_view hex = before_crlf(size_line.view());
      hex = hex.substr(0, hex.find(';'));
      if (hex.empty() ||
          hex.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
        return unexpected(ProxyReadError{"invalid chunk"});
      }
      while (hex.size() > 1 && hex.front() == '0') hex.remove_prefix(1);
      if (hex.size() > 8) return unexpected(ProxyReadError{"body exceeds limits"});
      std::size_t size = std::stoull(std::string(hex), nullptr, 16);
      if (size == 0) break;
      if (size > kMaxProxyBody - request.body.size()) {
        return unexpected(ProxyReadError{"body exceeds limits"});
      }
      TRY(read_body(stream, request.body, size, body_deadline, clock));
      SecretBytes terminator;
      TRY(read_body(stream, terminator, 2, body_deadline, clock));
      if (as_text(terminator.span()) != "\r\n") {
        return unexpected(ProxyReadError{"invalid chunk terminator"});
      }
    }
    std::size_t trailer = 0;
    while (true) {
      std::size_t limit = kMaxChunkFraming - std::min(kMaxChunkFraming, framing + trailer);
      SecretString line = TRY(read_line(stream, limit, body_deadline, clock));
      if (line.empty()) return unexpected(ProxyReadError{"incomplete trailer"});
      if (line.view() == "\r\n") break;
      trailer += line.size();
    }
  } else if (length) {
    TRY(read_body(stream, request.body, *length, body_deadline, clock));
  }
  return std::optional<ProxyRequest>(std::move(request));
}

Result<void, std::string> write_broker_response(
    ConnectionStream& stream, std::uint16_t status,
    const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body) {
  std::string head =
      "HTTP/1.1 " + std::to_string(status) + " " + std::string(broker_reason_phrase(status)) +
      "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  TRY(write_all(stream, head, "write broker response"));
  std::string lines;
  for (const auto& [name, value] : headers) {
    bool safe = is_http_token(name) && std::all_of(value.begin(), value.end(), [](char c) {
                  unsigned char b = static_cast<unsigned char>(c);
                  return b == '\t' || (b >= 0x20 && b != 0x7F);
                });
    if (safe) lines += name + ": " + value + "\r\n";
  }
  TRY(write_all(stream, lines, "write broker headers"));
  std::string tail = "\r\n";
  tail += body;
  auto written = write_all(stream, tail, "write broker body");
  std::fill(tail.begin(), tail.end(), '\0');
  return written;
}

Result<void, std::string> write_broker_error(ConnectionStream& stream, std::uint16_t status,
                                             std::string_view message) {
  return write_broker_response(
      stream, status,
      {{"content-type", "text/plain; charset=utf-8"}, {"x-content-type-options", "nosniff"}},
      std::string(message) + "\n");
}

}  // namespace quillbox::mcp
