#include "mcp/http/response.hpp"

#include <cstdio>

#include "json/writer.hpp"
#include "mcp/server/envelope.hpp"

namespace quillbox::mcp {
namespace {

constexpr std::string_view kPlainHeaders =
    "Content-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n";

std::string_view plain_reason(std::uint16_t status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 413:
      return "Payload Too Large";
    case 503:
      return "Service Unavailable";
    default:
      return "Internal Server Error";
  }
}

std::string_view keepalive_reason(std::uint16_t status) {
  switch (status) {
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 503:
      return "Service Unavailable";
    default:
      return "Internal Server Error";
  }
}

void add(SecretString& out, std::string_view text) { out.append(text.data(), text.size()); }

std::string status_line(std::string_view version, std::uint16_t status, std::string_view reason) {
  std::string line(version);
  line += ' ';
  line += std::to_string(status);
  line += ' ';
  line += reason;
  line += "\r\n";
  return line;
}

std::string lower_hex(std::size_t n) {
  char buffer[32];
  int length = std::snprintf(buffer, sizeof buffer, "%zx", n);
  return std::string(buffer, static_cast<std::size_t>(length));
}

bool is_html_content_type(const HttpResponse& response) {
  for (const auto& [name, value] : response.headers) {
    if (name == "Content-Type" && value.size() >= 9 && value.starts_with("text/html")) return true;
  }
  return false;
}

Result<void, NetError> write_plain(HttpConnection& conn, std::uint16_t status,
                                   std::string_view reason, std::string_view message,
                                   std::string_view version, std::string_view connection) {
  SecretString out;
  add(out, status_line(version, status, reason));
  add(out, kPlainHeaders);
  add(out, "Content-Length: " + std::to_string(message.size() + 1) + "\r\n");
  add(out, connection);
  add(out, "\r\n");
  if (!conn.head_request) {
    add(out, message);
    add(out, "\n");
  }
  return conn.write_all(as_bytes(out.view()));
}

// Every byte from 0x80 up as %XX; the rest as it is.
std::string encode_location(std::string_view location) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : location) {
    if (c >= 0x80) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

HttpResponse HttpResponse::text(std::uint16_t status,
                                std::vector<std::pair<std::string, std::string>> headers,
                                std::string_view body) {
  return HttpResponse{status, std::move(headers), SecretString(body)};
}

std::string_view http_reason_phrase(std::uint16_t status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 307:
      return "Temporary Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 409:
      return "Conflict";
    case 413:
      return "Request Entity Too Large";
    case 415:
      return "Unsupported Media Type";
    case 417:
      return "Expectation Failed";
    case 429:
      return "Too Many Requests";
    case 501:
      return "Not Implemented";
    default:
      return "Internal Server Error";
  }
}

std::string connection_header(const HttpConnection& conn, std::string_view version,
                              bool keep_alive) {
  if (conn.shutdown_pending()) keep_alive = false;
  if (version == "HTTP/1.1" && !keep_alive) return "Connection: close\r\n";
  if (version == "HTTP/1.0" && keep_alive) return "Connection: keep-alive\r\n";
  return {};
}

Result<void, NetError> write_http_response(HttpConnection& conn, const HttpResponse& response,
                                           std::string_view version, bool keep_alive,
                                           bool head_only) {
  bool suppressed = head_only || conn.head_request;
  std::size_t length = response.body.size();
  SecretString out;
  out.reserve(256 + length);
  add(out, status_line(version, response.status, http_reason_phrase(response.status)));
  for (const auto& [name, value] : response.headers) {
    add(out, name);
    add(out, ": ");
    add(out, value);
    add(out, "\r\n");
  }
  if (!suppressed && version == "HTTP/1.1" && length > kChunkedBodyThreshold) {
    add(out, "Transfer-Encoding: chunked\r\n");
    add(out, connection_header(conn, version, keep_alive));
    add(out, "\r\n");
    add(out, lower_hex(length));
    add(out, "\r\n");
    add(out, response.body.view());
    add(out, "\r\n0\r\n\r\n");
    return conn.write_all(as_bytes(out.view()));
  }
  if (!(suppressed && is_html_content_type(response))) {
    add(out, "Content-Length: " + std::to_string(length) + "\r\n");
  }
  add(out, connection_header(conn, version, keep_alive));
  add(out, "\r\n");
  if (!suppressed) add(out, response.body.view());
  return conn.write_all(as_bytes(out.view()));
}

Result<void, NetError> write_plain_status(HttpConnection& conn, std::uint16_t status,
                                          std::string_view message) {
  std::string_view version = conn.http10 ? "HTTP/1.0" : "HTTP/1.1";
  return write_plain(conn, status, plain_reason(status), message, version,
                     conn.http10 ? "" : "Connection: close\r\n");
}

Result<void, NetError> write_plain_status_keepalive(HttpConnection& conn, std::uint16_t status,
                                                    std::string_view message,
                                                    std::string_view version, bool keep_alive) {
  return write_plain(conn, status, keepalive_reason(status), message, version,
                     connection_header(conn, version, keep_alive));
}

Result<void, NetError> write_temporary_redirect(HttpConnection& conn, std::string_view location,
                                                std::string_view method, std::string_view version,
                                                bool keep_alive) {
  std::string encoded = encode_location(location);
  std::string out(version);
  out += " 307 Temporary Redirect\r\nLocation: " + encoded + "\r\n";
  std::string body;
  if (method == "HEAD") {
    out += "Content-Type: text/html; charset=utf-8\r\n";
  } else if (method == "GET") {
    body = "<a href=\"" + html_escape(encoded) + "\">Temporary Redirect</a>.\n\n";
    out += "Content-Type: text/html; charset=utf-8\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  } else {
    out += "Content-Length: 0\r\n";
  }
  out += connection_header(conn, version, keep_alive);
  out += "\r\n";
  out += body;
  return conn.write_all(out);
}

Result<void, NetError> write_found_redirect(HttpConnection& conn, std::string_view location,
                                            std::string_view version, bool keep_alive) {
  std::string out(version);
  out += " 302 Found\r\nLocation: ";
  out += location;
  out += "\r\nContent-Length: 0\r\n";
  out += connection_header(conn, version, keep_alive);
  out += "\r\n";
  return conn.write_all(out);
}

Result<void, NetError> write_jsonrpc_forbidden(HttpConnection& conn, std::uint16_t status,
                                               std::string_view message, std::string_view version,
                                               bool keep_alive) {
  std::string encoded;
  json::append_json_string(encoded, message, json::JsonEscaping::kStandard);
  std::string body =
      "{\"error\":{\"message\":" + encoded + ",\"code\":-32600},\"jsonrpc\":\"2.0\"}\n";
  std::string out(version);
  out += ' ';
  out += std::to_string(status);
  out += " Forbidden\r\nContent-Type: application/json\r\nContent-Length: ";
  out += std::to_string(body.size());
  out += "\r\n";
  out += connection_header(conn, version, keep_alive);
  out += "\r\n";
  if (!conn.head_request) out += body;
  return conn.write_all(out);
}

Result<HttpResponse, std::string> jsonrpc_error_response(std::uint16_t status,
                                                         std::optional<std::string> id,
                                                         std::int64_t code,
                                                         std::string_view message) {
  SecretString text = write_jsonrpc_response(
      make_error_response(std::move(id), code, std::string(message), std::nullopt));
  text.push_back('\n');
  HttpResponse response{status, {{"Content-Type", "application/json"}}, std::move(text)};
  if (status == 405) response.headers.emplace_back("Allow", "POST");
  return response;
}

}  // namespace quillbox::mcp
