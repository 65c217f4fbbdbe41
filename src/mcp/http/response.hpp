// Every answer of the HTTP transport: a general writer for a response record, plain-text status
// answers, two redirects, a JSON-RPC 403 answer and a builder for JSON-RPC error responses.
// They write straight to the connection under its write deadline (set when the request head
// was read); callers decide status, body and whether the connection stays open, the writers
// decide the bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "mcp/http/connection.hpp"
#include "mcp/http/net_error.hpp"

namespace quillbox::mcp {

struct HttpResponse {
  std::uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // written in order, names as given
  SecretString body;  // may carry a value released to the agent

  static HttpResponse text(std::uint16_t status,
                           std::vector<std::pair<std::string, std::string>> headers,
                           std::string_view body);
};

// Bodies longer than this go out as one chunk to HTTP/1.1 clients.
inline constexpr std::size_t kChunkedBodyThreshold = 2048;

// The reason phrase of the general writer ("Internal Server Error" for any status not listed).
std::string_view http_reason_phrase(std::uint16_t status);

// The status line, the headers, then either one chunk (HTTP/1.1, body over 2 KiB, not
// suppressed) or Content-Length; the Connection header; the body unless head_only or the
// request was HEAD. A suppressed body keeps its real length, except that a "Content-Type"
// starting "text/html" gets no Content-Length at all.
Result<void, NetError> write_http_response(HttpConnection& conn, const HttpResponse& response,
                                           std::string_view version, bool keep_alive,
                                           bool head_only);

// "Connection: close" for HTTP/1.1 not kept alive, "Connection: keep-alive" for HTTP/1.0 kept
// alive, nothing otherwise; keep-alive counts as off while the server stops or drains.
std::string connection_header(const HttpConnection& conn, std::string_view version,
                              bool keep_alive);

// A plain-text answer that always closes: the version of the request (HTTP/1.0 or HTTP/1.1),
// the reason from the plain table (413 "Payload Too Large"), the message and a line feed.
Result<void, NetError> write_plain_status(HttpConnection& conn, std::uint16_t status,
                                          std::string_view message);

// The same with the caller's version and the Connection header of connection_header.
Result<void, NetError> write_plain_status_keepalive(HttpConnection& conn, std::uint16_t status,
                                                    std::string_view message,
                                                    std::string_view version, bool keep_alive);

// 307 to location (bytes from 0x80 written as %XX): HEAD gets no length and no body, GET a short
// HTML link, other methods an empty body.
Result<void, NetError> write_temporary_redirect(HttpConnection& conn, std::string_view location,
                                                std::string_view method, std::string_view version,
                                                bool keep_alive);

// 302 to location, unchanged, with an empty body.
Result<void, NetError> write_found_redirect(HttpConnection& conn, std::string_view location,
                                            std::string_view version, bool keep_alive);

// {"error":{"message":…,"code":-32600},"jsonrpc":"2.0"} and a line feed, reason "Forbidden"
// whatever the status.
Result<void, NetError> write_jsonrpc_forbidden(HttpConnection& conn, std::uint16_t status,
                                               std::string_view message, std::string_view version,
                                               bool keep_alive);

// A JSON-RPC error as a response record ("Content-Type: application/json", and "Allow: POST"
// for 405); the writer's failure text otherwise.
Result<HttpResponse, std::string> jsonrpc_error_response(std::uint16_t status,
                                                         std::optional<std::string> id,
                                                         std::int64_t code,
                                                         std::string_view message);

}  // namespace quillbox::mcp
