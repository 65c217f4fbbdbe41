// Reading one HTTP/1.1 request from a connection: the request line, the header block and the
// body (by Content-Length or chunked), within fixed size limits and the connection's deadlines,
// keeping a fixed set of header values.
//
// Every failure is a NetError whose kind and text decide the answer (request_error_answer in
// server.hpp): invalid data "invalid JSON" is a 400 JSON-RPC error, a text containing "too
// large" a 413, other invalid data a 400; timeouts and early ends close the connection quietly.
//
//   auto request = TRY(read_http_request(conn, timeouts.header, timeouts, /*first=*/true));
//   if (!request) return;  // the peer closed before sending a byte
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "mcp/http/connection.hpp"
#include "mcp/http/net_error.hpp"

namespace quillbox::mcp {

inline constexpr std::size_t kMaxRequestLine = 8192;
inline constexpr std::size_t kMaxHeaderLine = 16384;
inline constexpr std::size_t kMaxHeaderBlock = 16384;
inline constexpr std::size_t kMaxChunkSizeLine = 4096;
inline constexpr std::size_t kMaxChunkOverhead = 16384;
inline constexpr std::size_t kMaxTrailerBlock = 16384;
inline constexpr std::size_t kMaxRequestBody = 1048576;

// The time limits of a connection's requests.
struct HttpTimeouts {
  Duration header{std::chrono::seconds(5)};  // the request line and headers
  Duration body{std::chrono::seconds(10)};   // from the same start, through the body
  Duration idle{std::chrono::seconds(120)};  // between requests on a kept-alive connection
  Duration write{std::chrono::seconds(10)};  // the answer, from the end of the header block
};

// An answer decided while reading: an oversized body sent to "/mcp".
struct PresetAnswer {
  std::uint16_t status = 0;  // 413 or 400
  std::string message;       // "request body too large" or "invalid JSON"
};

struct HttpRequest {
  std::string method;
  std::string target;   // the routing target once normalised (target.hpp)
  std::string version;  // "HTTP/1.0" or "HTTP/1.1"
  std::optional<std::string> host;
  std::optional<std::string> origin;
  std::optional<SecretString> authorization;  // carries the bearer token
  std::optional<std::string> agent;           // "x-orvanel-agent"
  std::optional<std::string> content_type;
  std::optional<std::string> accept;  // repeated fields joined with ","
  std::optional<std::string> mcp_protocol_version;
  std::optional<std::string> enroll_timestamp;
  std::optional<std::string> enroll_proof;
  std::optional<std::string> forwarded_for;  // "x-forwarded-for"
  std::optional<std::string> real_ip;        // "x-real-ip"
  std::optional<std::string> connection;
  SecretString body;  // UTF-8, at most 1 MiB; may hold values the agent writes
  std::optional<PresetAnswer> preset_answer;

  // The target before the first "?".
  std::string_view path() const;
};

// One request; none when the peer closed cleanly before its first byte. idle_timeout is the
// longest wait for that byte (the header timeout for a connection's first request, the idle
// timeout later). On success the read deadline is cleared and the write deadline covers the
// answer.
Result<std::optional<HttpRequest>, NetError> read_http_request(HttpConnection& conn,
                                                               Duration idle_timeout,
                                                               const HttpTimeouts& timeouts,
                                                               bool first_request);

// A header line: at least 2 bytes ending in CR LF ("HTTP lines must end in CRLF"), UTF-8 before
// them ("HTTP headers must be UTF-8"); the text before CR LF.
Result<std::string_view, NetError> decode_header_line(std::string_view line);

// How a chunked body ended: its last chunk and trailers were read, or it reached cap bytes and
// nothing more was read.
enum class ChunkedEnd : std::uint8_t { kComplete, kCapped };

// The chunked framing of a request or response body, appending data to body until the end or
// until body holds cap bytes. Framing errors: "incomplete chunk header", "invalid chunk header
// terminator", "invalid chunk length", "excessive chunk overhead", "incomplete chunk framing",
// "invalid chunk data terminator", "incomplete chunk trailers", "chunk trailers too large",
// "invalid chunk trailer", "invalid or security-sensitive chunk trailer" (all invalid data).
Result<ChunkedEnd, NetError> read_chunked_data(HttpConnection& conn, SecretString& body,
                                               std::size_t cap);

// The request's chunked body: read_chunked_data within 1 MiB; a longer body fails with invalid
// data "invalid JSON" when its first MiB has a JSON syntax error, else "request body too large".
Result<SecretString, NetError> read_chunked_body(HttpConnection& conn);

// The first 1 MiB of an oversized body as one JSON document: invalid for a syntax error other
// than an early end, too large for a document that is complete or merely cut off.
enum class OversizedJson : std::uint8_t { kInvalid, kTooLarge };
OversizedJson classify_oversized_json(std::string_view buffer);

}  // namespace quillbox::mcp
