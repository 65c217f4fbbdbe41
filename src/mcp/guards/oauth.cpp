#include "mcp/guards/oauth.hpp"

#include <array>
#include <limits>

#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "json/writer.hpp"
#include "mcp/guards/oauth_approval.hpp"
#include "mcp/guards/oauth_flows.hpp"
#include "mcp/guards/oauth_token.hpp"
#include "mcp/http/target.hpp"

namespace quillbox::mcp {
namespace {

constexpr std::string_view kMetadataPath = "/.well-known/oauth-authorization-server";
// 9999-12-31T23:59:59Z: the last second the token registry can write as an expiry.
constexpr std::int64_t kLastExpirySecond = 253402300799;

enum class Route : std::uint8_t {
  kMetadata,
  kAuthorize,
  kPoll,
  kConfirm,
  kApproval,
  kToken,
  kRegister
};

struct RouteRow {
  std::string_view path;
  Route route;
  bool get;  // GET (HEAD answered as GET only where the handler allows it), else POST
};

constexpr std::array<RouteRow, 7> kRoutes{{
    {kMetadataPath, Route::kMetadata, true},
    {"/mcp/oauth/authorize", Route::kAuthorize, true},
    {"/mcp/oauth/authorize/poll", Route::kPoll, true},
    {"/mcp/oauth/authorize/confirm", Route::kConfirm, false},
    {"/mcp/oauth/approval", Route::kApproval, false},
    {"/mcp/oauth/token", Route::kToken, false},
    {"/oauth/register", Route::kRegister, false},
}};

const RouteRow* find_route(std::string_view path) {
  for (const RouteRow& row : kRoutes) {
    if (row.path == path) return &row;
  }
  return nullptr;
}

OAuthAnswer method_not_allowed(bool get) {
  return OAuthAnswer{405,
                     {{"Allow", get ? "GET, HEAD" : "POST"},
                      {"Content-Type", "text/plain; charset=utf-8"},
                      {"X-Content-Type-Options", "nosniff"}},
                     SecretString(std::string_view("Method Not Allowed\n"))};
}

OAuthAnswer origin_refused() {
  return OAuthAnswer{
      403,
      {{"Content-Type", "application/json"}},
      SecretString(std::string_view("{\"error\":{\"message\":\"invalid Origin "
                                    "header\",\"code\":-32600},\"jsonrpc\":\"2.0\"}\n"))};
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One name or value of a form: "+" as a space, "%XX" as its byte; nothing for a broken escape
// or a result that is not UTF-8.
std::optional<SecretString> decode_form_component(std::string_view text) {
  SecretString out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  if (!is_valid_utf8(out.view())) return std::nullopt;
  return out;
}

OAuthAnswer json_answer(std::uint16_t status, std::string text) {
  text.push_back('\n');
  return OAuthAnswer{
      status, {{"Content-Type", "application/json"}}, SecretString(std::string_view(text))};
}

}  // namespace

std::string authorization_code_key(std::string_view code) {
  return hex_encode(crypto::sha256(as_bytes(code)));
}

std::uint64_t oauth_unix_seconds(WallTime now) {
  return now.seconds < 0 ? 0 : static_cast<std::uint64_t>(now.seconds);
}

Result<void, std::string> check_oauth_token_ttl(core::ConfigDuration ttl, WallTime now) {
  if (ttl.is_zero()) return unexpected(std::string("OAuth token TTL must be positive"));
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (ttl.seconds > kMax) {
    return unexpected(std::string("OAuth token TTL exceeds supported duration"));
  }
  // now + ttl <= the last writable second, computed without overflow.
  std::uint64_t room = now.seconds > kLastExpirySecond
                           ? 0
                           : static_cast<std::uint64_t>(kLastExpirySecond - now.seconds);
  std::uint64_t nanos = static_cast<std::uint64_t>(now.nanos) + ttl.nanos;
  std::uint64_t seconds_needed = ttl.seconds + nanos / 1000000000;
  if (ttl.seconds > room || seconds_needed > room) {
    return unexpected(std::string("OAuth token TTL exceeds supported duration"));
  }
  return {};
}

Result<std::unique_ptr<OAuthServer>, std::string> new_oauth_settings(
    OAuthSettings settings, core::ConfigDuration access_ttl, core::ConfigDuration refresh_ttl) {
  WallTime now = settings.services.clock->now();
  TRY(check_oauth_token_ttl(access_ttl, now));
  TRY(check_oauth_token_ttl(refresh_ttl, now));
  auto server = std::make_unique<OAuthServer>(std::move(settings));
  server->access_ttl = access_ttl;
  server->refresh_ttl = refresh_ttl;
  return server;
}

bool is_oauth_path(std::string_view target) {
  return find_route(target.substr(0, target.find('?'))) != nullptr;
}

OAuthResponse route_oauth_request(OAuthServer& server, const OAuthRequestView& request) {
  std::size_t question = request.target.find('?');
  std::string_view path = request.target.substr(0, question);
  std::string_view query =
      question == std::string_view::npos ? std::string_view() : request.target.substr(question + 1);
  const RouteRow* row = find_route(path);
  if (row == nullptr) return std::monostate{};

  std::string_view method = request.method;
  bool head = false;
  if (method == "HEAD" && (row->route == Route::kMetadata || row->route == Route::kAuthorize)) {
    method = "GET";
    head = true;
  }
  WallTime now = server.services().clock->now();
  if (method != (row->get ? "GET" : "POST")) return method_not_allowed(row->get);
  if (row->route == Route::kMetadata)
    return write_oauth_metadata(request.local_address, request.tls);
  if (!origin_allowed(request.origin, request.host, request.tls)) return origin_refused();

  switch (row->route) {
    case Route::kAuthorize:
      return handle_oauth_authorize(server, query, now, head);
    case Route::kPoll:
      return handle_oauth_poll(server, query, now);
    case Route::kConfirm:
      return handle_oauth_confirm(server, request.content_type, request.body, now);
    case Route::kApproval:
      return handle_oauth_approval(server, request.content_type, request.body, now);
    case Route::kToken:
      return handle_oauth_token(server, request.body, now);
    case Route::kRegister:
      return handle_oauth_register(server, request.content_type, request.body, now);
    case Route::kMetadata:
      break;
  }
  return std::monostate{};
}

OAuthAnswer write_oauth_metadata(std::string_view local_address, bool tls) {
  std::string base = std::string(tls ? "https" : "http") + "://" + std::string(local_address);
  json::JsonObject doc;
  doc.set("issuer", json::JsonValue(base));
  doc.set("authorization_endpoint", json::JsonValue(base + "/mcp/oauth/authorize"));
  doc.set("token_endpoint", json::JsonValue(base + "/mcp/oauth/token"));
  doc.set("registration_endpoint", json::JsonValue(base + "/oauth/register"));
  doc.set("response_types_supported", json::JsonValue(json::JsonArray{json::JsonValue("code")}));
  doc.set("code_challenge_methods_supported",
          json::JsonValue(json::JsonArray{json::JsonValue("S256")}));
  doc.set("token_endpoint_auth_methods_supported",
          json::JsonValue(json::JsonArray{json::JsonValue("none")}));
  doc.set("grant_types_supported",
          json::JsonValue(json::JsonArray{json::JsonValue("authorization_code"),
                                          json::JsonValue("refresh_token")}));
  return write_oauth_json(200, json::JsonValue(std::move(doc)));
}

OAuthAnswer write_oauth_json(std::uint16_t status, const json::JsonValue& value) {
  json::JsonWriter w(json::JsonEscaping::kStandard);
  w.value(value, json::MemberOrder::kSorted);
  return json_answer(status, w.take());
}

OAuthAnswer write_oauth_error_code(std::uint16_t status, std::string_view code) {
  json::JsonObject object;
  object.set("error", json::JsonValue(std::string(code)));
  return write_oauth_json(status, json::JsonValue(std::move(object)));
}

OAuthAnswer write_oauth_error(std::uint16_t status, std::string_view code,
                              std::string_view description) {
  json::JsonObject object;
  object.set("error", json::JsonValue(std::string(code)));
  object.set("error_description", json::JsonValue(std::string(description)));
  return write_oauth_json(status, json::JsonValue(std::move(object)));
}

OAuthAnswer write_oauth_html(std::string body) {
  return OAuthAnswer{200,
                     {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}},
                     SecretString(std::string_view(body))};
}

OAuthAnswer write_oauth_pending() {
  return OAuthAnswer{202,
                     {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}},
                     SecretString(std::string_view("{\"status\":\"pending\"}\n"))};
}

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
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
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::optional<FormParams> parse_form_query(std::string_view text) {
  FormParams params;
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (piece.empty()) continue;
    std::size_t equals = piece.find('=');
    std::optional<SecretString> name = decode_form_component(piece.substr(0, equals));
    std::optional<SecretString> value = decode_form_component(
        equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1));
    if (!name || !value) return std::nullopt;
    params.try_emplace(std::string(name->view()), std::move(*value));
  }
  return params;
}

}  // namespace quillbox::mcp
