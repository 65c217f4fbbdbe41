#include "mcp/http/request.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "base/utf8.hpp"
#include "json/reader.hpp"
#include "mcp/http/http_text.hpp"

namespace quillbox::mcp {
namespace {

NetError invalid_data(std::string_view text) {
  return NetError::with_message(NetErrorKind::kInvalidData, std::string(text));
}

NetError invalid_json() { return NetError::with_fault(HttpFault::kInvalidJson, "invalid JSON"); }

NetError body_too_large() {
  return NetError::with_fault(HttpFault::kBodyTooLarge, "request body too large");
}

NetError unexpected_end(std::string_view text) {
  return NetError::with_message(NetErrorKind::kUnexpectedEof, std::string(text));
}

// An early end inside chunk framing is a framing error, answered 400.
NetError chunk_framing_error(NetError error) {
  if (error.is(NetErrorKind::kUnexpectedEof)) return invalid_data("incomplete chunk framing");
  return error;
}

bool ends_in_crlf(std::string_view line) {
  return line.size() >= 2 && line[line.size() - 2] == '\r' && line.back() == '\n';
}

// Header values may hold a tab but no other control byte.
bool is_valid_field_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// Headers of which a second copy is refused: they decide routing, credentials or framing.
constexpr std::array<std::string_view, 12> kSingleHeaders = {"host",
                                                             "origin",
                                                             "expect",
                                                             "connection",
                                                             "content-type",
                                                             "authorization",
                                                             "content-length",
                                                             "x-enroll-proof",
                                                             "x-orvanel-agent",
                                                             "transfer-encoding",
                                                             "x-enroll-timestamp",
                                                             "mcp-protocol-version"};

// Trailers may not smuggle what the head decided.
constexpr std::array<std::string_view, 17> kSensitiveTrailers = {"host",
                                                                 "authorization",
                                                                 "origin",
                                                                 "cookie",
                                                                 "proxy-authorization",
                                                                 "content-type",
                                                                 "accept",
                                                                 "mcp-protocol-version",
                                                                 "connection",
                                                                 "upgrade",
                                                                 "trailer",
                                                                 "te",
                                                                 "content-length",
                                                                 "transfer-encoding",
                                                                 "x-orvanel-agent",
                                                                 "x-enroll-timestamp",
                                                                 "x-enroll-proof"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The header values kept while reading, by lower-cased name.
struct HeaderValues {
  std::vector<std::pair<std::string, SecretString>> fields;

  SecretString* find(std::string_view name) {
    for (auto& [n, v] : fields) {
      if (n == name) return &v;
    }
    return nullptr;
  }
  std::optional<std::string> text(std::string_view name) {
    SecretString* v = find(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v->view());
  }
};

// The headers the server keeps, and those that shape the body.
constexpr std::array<std::string_view, 15> kKeptHeaders = {"host",
                                                           "origin",
                                                           "authorization",
                                                           "x-orvanel-agent",
                                                           "content-type",
                                                           "accept",
                                                           "mcp-protocol-version",
                                                           "x-enroll-timestamp",
                                                           "x-enroll-proof",
                                                           "x-forwarded-for",
                                                           "x-real-ip",
                                                           "connection",
                                                           "expect",
                                                           "transfer-encoding",
                                                           "content-length"};

Result<void, NetError> add_header(HeaderValues& headers, std::string_view line) {
  std::string_view text = TRY(decode_header_line(line));
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return unexpected(invalid_data("malformed HTTP header"));
  std::string_view name = text.substr(0, colon);
  if (!is_http_token(name)) return unexpected(invalid_data("invalid HTTP header name"));
  std::string_view raw_value = text.substr(colon + 1);
  if (!is_valid_field_value(raw_value))
    return unexpected(invalid_data("invalid HTTP header value"));
  std::string lower = ascii_lowercase(name);
  std::string_view value = trim_http_whitespace(raw_value);
  if (!contains(kKeptHeaders, lower)) return {};
  if (SecretString* existing = headers.find(lower)) {
    if (contains(kSingleHeaders, lower)) return unexpected(invalid_data("duplicate HTTP header"));
    if (lower == "accept") {
      existing->push_back(',');
      existing->append(value.data(), value.size());
    }
    return {};
  }
  headers.fields.emplace_back(std::move(lower), SecretString(value));
  return {};
}

bool is_valid_target(std::string_view target) {
  if (target.empty() || target.front() != '/') return false;
  for (unsigned char c : target) {
    if (c < 0x21 || c == 0x7f) return false;
  }
  return true;
}

// Splits at single spaces into method, target and version; sets the connection's flags first.
Result<void, NetError> parse_request_line(HttpConnection& conn, std::string_view line,
                                          HttpRequest& request) {
  std::array<std::string_view, 3> parts{};
  std::size_t count = 0;
  std::string_view rest = line;
  while (true) {
    std::size_t space = rest.find(' ');
    if (count < parts.size()) parts[count] = rest.substr(0, space);
    ++count;
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  auto [method, target, version] = parts;
  conn.head_request = method == "HEAD";
  conn.http10 = version == "HTTP/1.0";
  if (count != 3 || (version != "HTTP/1.0" && version != "HTTP/1.1") || !is_http_token(method) ||
      !is_valid_target(target)) {
    return unexpected(invalid_data("invalid HTTP request line"));
  }
  request.method = std::string(method);
  request.target = std::string(target);
  request.version = std::string(version);
  return {};
}

Result<std::uint64_t, NetError> parse_content_length(std::string_view value) {
  NetError invalid = invalid_data("invalid Content-Length");
  if (value.empty()) return unexpected(invalid);
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return unexpected(invalid);
    if (__builtin_mul_overflow(n, 10u, &n) || __builtin_add_overflow(n, c - '0', &n)) {
      return unexpected(invalid);
    }
  }
  if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return unexpected(invalid);
  }
  return n;
}

// The first MiB of an oversized "/mcp" body: read while checking the prefix at each doubling,
// so a syntax error early on is answered without waiting for the rest.
Result<PresetAnswer, NetError> classify_oversized_body(HttpConnection& conn) {
  SecretString prefix;
  std::size_t checkpoint = 8192;
  std::array<std::uint8_t, 8192> chunk{};
  while (prefix.size() < kMaxRequestBody) {
    std::size_t want = std::min(chunk.size(), kMaxRequestBody - prefix.size());
    std::size_t n = TRY(conn.read_some(std::span(chunk).first(want)));
    if (n == 0) return unexpected(unexpected_end("early eof"));
    prefix.append(reinterpret_cast<const char*>(chunk.data()), n);
    if (prefix.size() >= checkpoint || prefix.size() == kMaxRequestBody) {
      if (classify_oversized_json(prefix.view()) == OversizedJson::kInvalid) {
        secure_wipe(chunk.data(), chunk.size());
        return PresetAnswer{400, "invalid JSON"};
      }
      checkpoint *= 2;
    }
  }
  secure_wipe(chunk.data(), chunk.size());
  std::uint8_t one = 0;
  TRY(conn.read_exact(std::span(&one, 1)));
  return PresetAnswer{413, "request body too large"};
}

Result<void, NetError> read_trailers(HttpConnection& conn) {
  std::size_t total = 0;
  for (;;) {
    auto line = read_http_line(conn, kMaxHeaderLine);
    if (!line) return unexpected(chunk_framing_error(std::move(line).error()));
    if (!*line) return unexpected(invalid_data("incomplete chunk trailers"));
    std::string_view raw = (*line)->view();
    total += raw.size();
    if (total > kMaxTrailerBlock) {
      return unexpected(NetError::with_fault(HttpFault::kTooLarge, "chunk trailers too large"));
    }
    if (raw == "\r\n") return {};
    std::string_view text = TRY(decode_header_line(raw));
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return unexpected(invalid_data("invalid chunk trailer"));
    std::string_view name = text.substr(0, colon);
    if (!is_http_token(name) || !is_valid_field_value(text.substr(colon + 1)) ||
        contains(kSensitiveTrailers, ascii_lowercase(name))) {
      return unexpected(invalid_data("invalid or security-sensitive chunk trailer"));
    }
  }
}

// The chunk size of a size line (without its CR LF): trailing white space dropped, the text
// before any ";" extension, 1 to 16 hexadecimal digits.
Result<std::uint64_t, NetError> parse_chunk_size(std::string_view text) {
  while (!text.empty() &&
         std::string_view("\t\n\f\r ").find(text.back()) != std::string_view::npos) {
    text.remove_suffix(1);
  }
  std::string_view digits = text.substr(0, text.find(';'));
  if (digits.empty() || digits.size() > 16) return unexpected(invalid_data("invalid chunk length"));
  std::uint64_t size = 0;
  for (char c : digits) {
    int v = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (v < 0) return unexpected(invalid_data("invalid chunk length"));
    size = size << 4 | static_cast<std::uint64_t>(v);
  }
  return size;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

bool is_json_eof(json::JsonErrorCode code) {
  using json::JsonErrorCode;
  return code == JsonErrorCode::kEofWhileParsingList ||
         code == JsonErrorCode::kEofWhileParsingObject ||
         code == JsonErrorCode::kEofWhileParsingString ||
         code == JsonErrorCode::kEofWhileParsingValue;
}

// Walks one JSON document without building it; the reader's own depth limit applies.
Result<void, json::JsonError> walk_json_document(json::JsonReader& r) {
  using json::JsonKind;
  struct Level {
    bool object;
    bool first;
  };
  std::vector<Level> stack;
  for (;;) {
    // Reads one value; containers push a level and come back here for their items.
    JsonKind kind = TRY(r.peek_kind());
    switch (kind) {
      case JsonKind::kArray:
        TRY(r.begin_array());
        stack.push_back({false, true});
        break;
      case JsonKind::kObject:
        TRY(r.begin_object());
        stack.push_back({true, true});
        break;
      case JsonKind::kString:
        TRY(r.read_string());
        break;
      case JsonKind::kNumber:
        TRY(r.read_number());
        break;
      case JsonKind::kBool:
        TRY(r.read_bool());
        break;
      case JsonKind::kNull:
        TRY(r.read_null());
        break;
    }
    // Close finished containers; stop before the next item of an open one.
    while (!stack.empty()) {
      Level& top = stack.back();
      bool more = top.object ? TRY(r.has_next_key(top.first)) : TRY(r.has_next_element(top.first));
      if (more) {
        if (top.object) {
          TRY(r.read_key());
          TRY(r.read_colon());
        }
        break;
      }
      if (top.object) {
        TRY(r.end_object());
      } else {
        TRY(r.end_array());
      }
      stack.pop_back();
    }
    if (stack.empty()) return r.finish();
  }
}

}  // namespace

std::string_view HttpRequest::path() const {
  return std::string_view(target).substr(0, target.find('?'));
}

Result<std::string_view, NetError> decode_header_line(std::string_view line) {
  if (!ends_in_crlf(line)) return unexpected(invalid_data("HTTP lines must end in CRLF"));
  std::string_view text = line.substr(0, line.size() - 2);
  if (!is_valid_utf8(text)) return unexpected(invalid_data("HTTP headers must be UTF-8"));
  return text;
}

OversizedJson classify_oversized_json(std::string_view buffer) {
  json::JsonReader reader(buffer.substr(0, kMaxRequestBody));
  auto walked = walk_json_document(reader);
  if (!walked && !is_json_eof(walked.error().code)) return OversizedJson::kInvalid;
  return OversizedJson::kTooLarge;
}

Result<ChunkedEnd, NetError> read_chunked_data(HttpConnection& conn, SecretString& body,
                                               std::size_t cap) {
  std::uint64_t overhead = 0;
  for (;;) {
    auto line = read_http_line(conn, kMaxChunkSizeLine);
    if (!line) return unexpected(chunk_framing_error(std::move(line).error()));
    if (!*line) return unexpected(invalid_data("incomplete chunk header"));
    std::string_view raw = (*line)->view();
    if (!ends_in_crlf(raw)) return unexpected(invalid_data("invalid chunk header terminator"));
    std::uint64_t size = TRY(parse_chunk_size(raw.substr(0, raw.size() - 2)));

    // Small chunks may carry a little extension text each; a stream of tiny chunks with long
    // size lines may not make the reader work far beyond the data it delivers.
    std::uint64_t credit = saturating_add(saturating_add(size, size), 16);
    std::uint64_t spent = saturating_add(overhead, raw.size());
    overhead = spent > credit ? spent - credit : 0;
    if (overhead > kMaxChunkOverhead) return unexpected(invalid_data("excessive chunk overhead"));

    if (size == 0) {
      TRY(read_trailers(conn));
      return ChunkedEnd::kComplete;
    }
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(size, cap - body.size()));
    std::size_t at = body.size();
    body.resize(at + take);
    auto data = conn.read_exact(std::span(reinterpret_cast<std::uint8_t*>(body.data()) + at, take));
    if (!data) return unexpected(chunk_framing_error(std::move(data).error()));
    if (body.size() >= cap) return ChunkedEnd::kCapped;

    std::array<std::uint8_t, 2> end{};
    auto crlf = conn.read_exact(end);
    if (!crlf) return unexpected(chunk_framing_error(std::move(crlf).error()));
    if (end[0] != '\r' || end[1] != '\n') {
      return unexpected(invalid_data("invalid chunk data terminator"));
    }
  }
}

Result<SecretString, NetError> read_chunked_body(HttpConnection& conn) {
  SecretString body;
  if (TRY(read_chunked_data(conn, body, kMaxRequestBody + 1)) == ChunkedEnd::kComplete) {
    return body;
  }
  // Take in what the peer has already sent, so that closing after the answer does not reset
  // the connection before the peer reads it.
  std::optional<Duration> timeout = conn.read_timeout();
  std::optional<Instant> deadline = conn.read_deadline();
  constexpr Duration kDrain = std::chrono::milliseconds(10);
  std::optional<Instant> soon = add_duration(conn.now(), kDrain);
  (void)conn.set_read_timeout(kDrain);
  conn.set_read_deadline(deadline && soon ? std::min(*deadline, *soon) : soon ? soon : deadline);
  (void)conn.fill_buffer();
  (void)conn.set_read_timeout(timeout);
  conn.set_read_deadline(deadline);
  if (classify_oversized_json(body.view()) == OversizedJson::kInvalid) {
    return unexpected(invalid_json());
  }
  return unexpected(body_too_large());
}

Result<std::optional<HttpRequest>, NetError> read_http_request(HttpConnection& conn,
                                                               Duration idle_timeout,
                                                               const HttpTimeouts& timeouts,
                                                               bool first_request) {
  conn.head_request = false;
  conn.http10 = false;
  conn.set_write_deadline(std::nullopt);
  Instant start = conn.now();

  TRY(conn.set_read_timeout(idle_timeout));
  conn.set_read_deadline(add_duration(start, idle_timeout));
  if (TRY(conn.fill_buffer()) > 0) {
    if (conn.registration) conn.registration->set_idle(false);
    TRY(conn.set_read_timeout(timeouts.header));
    if (!first_request) start = conn.now();
    conn.set_read_deadline(add_duration(start, timeouts.header));
  }

  auto request_line = TRY(read_http_line(conn, kMaxRequestLine));
  if (!request_line) return std::optional<HttpRequest>();
  std::string_view line = TRY(decode_header_line(request_line->view()));
  HttpRequest request;
  TRY(parse_request_line(conn, line, request));

  std::size_t total = request_line->size();
  HeaderValues headers;
  for (;;) {
    auto header = TRY(read_http_line(conn, kMaxHeaderLine));
    if (!header) return unexpected(unexpected_end("incomplete HTTP headers"));
    total += header->size();
    if (total > kMaxHeaderBlock) {
      return unexpected(NetError::with_fault(HttpFault::kTooLarge, "HTTP headers too large"));
    }
    if (header->view() == "\r\n") break;
    TRY(add_header(headers, header->view()));
  }

  std::optional<std::string> host = headers.text("host");
  if (!host || host->empty()) return unexpected(invalid_data("missing Host header"));
  bool http11 = request.version == "HTTP/1.1";
  if (http11) {
    if (auto expect = headers.text("expect"); expect && !expects_100_continue(*expect)) {
      return unexpected(NetError::with_fault(HttpFault::kExpectationFailed, "expectation failed"));
    }
  }

  TRY(conn.set_read_timeout(timeouts.body));
  conn.set_read_deadline(add_duration(start, timeouts.body));
  std::optional<Instant> write_deadline = add_duration(conn.now(), timeouts.write);
  if (!write_deadline) {
    return unexpected(
        NetError::with_message(NetErrorKind::kInvalidInput, std::string(kWriteDeadlineText)));
  }
  conn.set_write_deadline(write_deadline);

  std::optional<std::string> transfer_encoding = headers.text("transfer-encoding");
  std::optional<std::string> content_length = headers.text("content-length");
  if (transfer_encoding) {
    if (!http11 || !equals_ignore_ascii_case(*transfer_encoding, "chunked") || content_length) {
      return unexpected(invalid_data("ambiguous or unsupported transfer encoding"));
    }
    request.body = TRY(read_chunked_body(conn));
  } else if (content_length) {
    std::uint64_t length = TRY(parse_content_length(*content_length));
    if (length <= kMaxRequestBody) {
      request.body.resize(static_cast<std::size_t>(length));
      TRY(conn.read_exact(
          std::span(reinterpret_cast<std::uint8_t*>(request.body.data()), request.body.size())));
    } else if (request.path() != "/mcp") {
      return unexpected(invalid_json());
    } else {
      request.preset_answer = TRY(classify_oversized_body(conn));
    }
  }
  if (!is_valid_utf8(request.body.view())) {
    return unexpected(invalid_data("request body is not UTF-8"));
  }
  conn.set_read_deadline(std::nullopt);

  request.host = std::move(host);
  request.origin = headers.text("origin");
  if (SecretString* authorization = headers.find("authorization")) {
    request.authorization = std::move(*authorization);
  }
  request.agent = headers.text("x-orvanel-agent");
  request.content_type = headers.text("content-type");
  request.accept = headers.text("accept");
  request.mcp_protocol_version = headers.text("mcp-protocol-version");
  request.enroll_timestamp = headers.text("x-enroll-timestamp");
  request.enroll_proof = headers.text("x-enroll-proof");
  request.forwarded_for = headers.text("x-forwarded-for");
  request.real_ip = headers.text("x-real-ip");
  request.connection = headers.text("connection");
  return std::optional<HttpRequest>(std::move(request));
}

}  // namespace quillbox::mcp
