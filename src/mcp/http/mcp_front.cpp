#include "mcp/http/mcp_front.hpp"

#include <algorithm>
#include <vector>

#include "base/unicode_space.hpp"
#include "mcp/http/http_text.hpp"

namespace quillbox::mcp {
namespace {

// Splits at ";" outside double-quoted strings; none when the value ends inside a quoted
// string or right after an escaping backslash.
std::optional<std::vector<std::string_view>> split_parameters(std::string_view value) {
  std::vector<std::string_view> pieces;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (quoted) {
      if (c == '\\') {
        if (++i == value.size()) return std::nullopt;
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ';') {
      pieces.push_back(value.substr(start, i - start));
      start = i + 1;
    }
  }
  if (quoted) return std::nullopt;
  pieces.push_back(value.substr(start));
  return pieces;
}

bool is_quoted_string(std::string_view value) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return false;
  for (std::size_t i = 1; i < value.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    if (c < 0x20 || c == 0x7f) return false;
    if (c == '\\') {
      ++i;
      if (i >= value.size() - 1) return false;  // escaping the closing quote
      continue;
    }
    if (c == '"') return i == value.size() - 1;
  }
  return false;
}

bool is_json_media(std::string_view type) {
  return type == "*/*" || type == "application/*" || type == "application/json";
}

Result<HttpResponse, std::string> refusal(std::uint16_t status, std::string_view message) {
  return jsonrpc_error_response(status, std::nullopt, kInvalidRequest, message);
}

Result<HttpResponse, std::string> parse_failure() {
  return jsonrpc_error_response(400, std::nullopt, kParseError, "invalid JSON");
}

}  // namespace

std::optional<std::string> parse_media_type(std::string_view value) {
  auto pieces = split_parameters(value);
  if (!pieces) return std::nullopt;
  std::string_view type = trim_unicode_space(pieces->front());
  std::size_t slash = type.find('/');
  if (slash == std::string_view::npos || type.find('/', slash + 1) != std::string_view::npos ||
      !is_http_token(type.substr(0, slash)) || !is_http_token(type.substr(slash + 1))) {
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (std::size_t i = 1; i < pieces->size(); ++i) {
    std::string_view piece = (*pieces)[i];
    if (i + 1 == pieces->size() && trim_unicode_space(piece).empty()) break;
    std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    std::string_view name = trim_unicode_space(piece.substr(0, equals));
    std::string_view parameter = trim_unicode_space(piece.substr(equals + 1));
    if (!is_http_token(name)) return std::nullopt;
    std::string lower = ascii_lowercase(name);
    if (std::find(names.begin(), names.end(), lower) != names.end()) return std::nullopt;
    names.push_back(std::move(lower));
    if (!is_http_token(parameter) && !is_quoted_string(parameter)) return std::nullopt;
  }
  return ascii_lowercase(type);
}

bool accept_allows_mcp(std::string_view accept) {
  bool json_ok = false;
  bool sse_ok = false;
  while (true) {
    std::size_t comma = accept.find(',');
    if (std::optional<std::string> type = parse_media_type(accept.substr(0, comma))) {
      json_ok = json_ok || is_json_media(*type);
      sse_ok = sse_ok || *type == "text/event-stream";
    }
    if (comma == std::string_view::npos) break;
    accept.remove_prefix(comma + 1);
  }
  return json_ok && sse_ok;
}

Result<std::optional<HttpResponse>, std::string> reject_mcp_request(const HttpRequest& request) {
  if (request.method != "POST") return TRY(refusal(405, "method not allowed"));
  if (request.path() != "/mcp") {
    return HttpResponse::text(
        404, {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}},
        "404 page not found\n");
  }
  std::optional<std::string> type;
  if (request.content_type) type = parse_media_type(*request.content_type);
  if (!type || *type != "application/json") {
    return TRY(refusal(415, "Content-Type must be application/json"));
  }
  if (!request.accept || !accept_allows_mcp(*request.accept)) {
    return TRY(refusal(406, "Accept must include application/json and text/event-stream"));
  }
  return std::optional<HttpResponse>();
}

std::optional<JsonRpcMessage> decode_jsonrpc_body(std::string_view body) {
  if (exceeds_nesting_depth(body)) return std::nullopt;
  auto message = parse_jsonrpc_envelope(body, /*reject_duplicates=*/false);
  if (!message) return std::nullopt;
  return std::move(*message);
}

Result<HttpResponse, std::string> handle_mcp_post(const HttpRequest& request, McpSession& session) {
  if (auto refused = TRY(reject_mcp_request(request))) return std::move(*refused);
  std::string_view body = request.body.view();
  // The reader never delivers more; the check keeps the operation safe for any caller.
  if (body.size() > kMaxRequestBody) {
    if (classify_oversized_json(body) == OversizedJson::kInvalid) return parse_failure();
    return jsonrpc_error_response(413, std::nullopt, kParseError, "request body too large");
  }
  std::optional<JsonRpcMessage> message = decode_jsonrpc_body(body);
  if (!message) return parse_failure();
  if (request.mcp_protocol_version) {
    std::string_view version = trim_unicode_space(*request.mcp_protocol_version);
    if (!version.empty() && !is_supported_protocol_version(version)) {
      return jsonrpc_error_response(400, message->id, kInvalidRequest,
                                    "unsupported MCP-Protocol-Version");
    }
  }
  std::optional<JsonRpcMessage> reply = TRY(dispatch_jsonrpc_request(session, *message));
  if (!reply) return HttpResponse{202, {}, {}};
  if (!reply->id) reply->id = message->id;
  SecretString text = write_jsonrpc_response(*reply);
  text.push_back('\n');
  return HttpResponse{200, {{"Content-Type", "application/json"}}, std::move(text)};
}

}  // namespace quillbox::mcp
