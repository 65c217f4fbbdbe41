#include "mcp/guards/oauth_token.hpp"

#include <string>

#include "base/hex.hpp"
#include "crypto/hash.hpp"
#include "crypto/mac.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "mcp/http/mcp_front.hpp"
#include "mcp/tools/catalog.hpp"
#include "store/registries/agent_tokens.hpp"
#include "store/registries/oauth_clients.hpp"

namespace quillbox::mcp {
namespace {

constexpr std::string_view kRefreshRefused = "invalid or expired refresh token";

std::optional<std::string_view> form_value(const FormParams& params, std::string_view name) {
  auto it = params.find(name);
  if (it == params.end()) return std::nullopt;
  return it->second.view();
}

store::TokenDuration token_duration(core::ConfigDuration d) {
  // The lifetimes were checked to fit when the server was built.
  return store::TokenDuration{static_cast<std::int64_t>(d.seconds),
                              static_cast<std::int32_t>(d.nanos)};
}

std::int64_t expires_in(const store::TokenRecord& record, WallTime now) {
  if (!record.expires_at) return 0;
  std::optional<WallTime> expiry = store::read_token_time(*record.expires_at);
  if (!expiry) return 0;
  std::int64_t seconds = expiry->seconds - now.seconds;
  if (expiry->nanos < now.nanos) --seconds;
  return seconds < 0 ? 0 : seconds;
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

// "localhost" or "127.0.0.1" with an optional ":" and port (possibly empty), or "[::1]" with an
// optional ":" and port.
bool is_loopback_authority(std::string_view authority) {
  for (std::string_view name : {std::string_view("localhost"), std::string_view("127.0.0.1")}) {
    if (authority == name) return true;
    if (authority.starts_with(name) && authority[name.size()] == ':') {
      std::string_view port = authority.substr(name.size() + 1);
      return port.empty() || is_port(port);
    }
  }
  constexpr std::string_view kV6 = "[::1]";
  if (authority == kV6) return true;
  return authority.starts_with(kV6) && authority.size() > kV6.size() + 1 &&
         authority[kV6.size()] == ':' && is_port(authority.substr(kV6.size() + 1));
}

// The "redirect_uris" member, exactly once, a list of strings; other members skipped.
std::optional<std::vector<std::string>> read_registration(std::string_view body) {
  json::JsonReader r(body);
  auto kind = r.peek_kind();
  if (!kind || *kind != json::JsonKind::kObject || !r.begin_object()) return std::nullopt;
  std::optional<std::vector<std::string>> uris;
  bool first = true;
  for (;;) {
    auto more = r.has_next_key(first);
    if (!more) return std::nullopt;
    if (!*more) break;
    auto key = r.read_key();
    if (!key || !r.read_colon()) return std::nullopt;
    if (*key != "redirect_uris") {
      if (!r.skip_value()) return std::nullopt;
      continue;
    }
    if (uris) return std::nullopt;
    auto list_kind = r.peek_kind();
    if (!list_kind || *list_kind != json::JsonKind::kArray || !r.begin_array()) return std::nullopt;
    uris.emplace();
    for (bool first_element = true;;) {
      auto next = r.has_next_element(first_element);
      if (!next) return std::nullopt;
      if (!*next) break;
      auto element_kind = r.peek_kind();
      if (!element_kind || *element_kind != json::JsonKind::kString) return std::nullopt;
      auto text = r.read_string();
      if (!text) return std::nullopt;
      uris->push_back(std::move(*text));
    }
    if (!r.end_array()) return std::nullopt;
  }
  if (!r.end_object() || !r.finish()) return std::nullopt;
  return uris;
}

OAuthResponse refresh_grant(OAuthServer& server, const FormParams& params, WallTime now) {
  std::optional<std::string_view> refresh = form_value(params, "refresh_token");
  if (!refresh || refresh->empty()) {
    return write_oauth_error(400, "invalid_request", "refresh_token is required");
  }
  auto registry_hash = tool_registry_hash();
  if (!registry_hash) return write_oauth_error_code(500, "server_error");
  const store::RegistryServices& services = server.services().registry;
  auto issued = store::replace_expired_access_token(server.vault_dir(), *refresh,
                                                    token_duration(server.access_ttl),
                                                    *registry_hash, now, services);
  if (!issued) {
    // The answer is the same whatever happened; a replayed token also ends its grant.
    (void)revoke_replayed_refresh_grant(server.vault_dir(), *refresh, now, services);
    return write_oauth_error(400, "invalid_grant", kRefreshRefused);
  }
  return write_oauth_token_response(issued->record, issued->access_token.view(),
                                    issued->refresh_token.view(), now);
}

OAuthResponse code_grant(OAuthServer& server, const FormParams& params, WallTime now) {
  std::optional<std::string_view> code = form_value(params, "code");
  if (!code) return write_oauth_error_code(400, "invalid_grant");
  // Held until the answer is built: a code is redeemed by one request at a time.
  auto guard = server.codes_mutex.lock();
  if (guard.poisoned()) return write_oauth_error_code(500, "server_error");
  auto node = server.codes.extract(authorization_code_key(*code));
  if (node.empty()) return write_oauth_error_code(400, "invalid_grant");
  const AuthorizationCodeGrant& grant = node.mapped();

  std::optional<std::string_view> redirect = form_value(params, "redirect_uri");
  std::optional<std::string_view> verifier = form_value(params, "code_verifier");
  bool redirect_ok = redirect && !redirect->empty() && *redirect == grant.redirect_uri;
  bool in_time = now <= grant.expires_at;
  bool pkce_ok =
      verifier && store::verify_pkce_s256(as_bytes(*verifier), as_bytes(grant.code_challenge));
  if (!redirect_ok || !in_time || !pkce_ok) return write_oauth_error_code(400, "invalid_grant");

  auto registry_hash = tool_registry_hash();
  if (!registry_hash) return write_oauth_error_code(500, "server_error");
  store::TokenRequest request;
  request.allowed_tools = {"*"};
  request.ttl = token_duration(server.access_ttl);
  request.label = "oauth-" + grant.client_id.substr(0, 8);
  request.agent_name = server.agent_name();
  request.tool_registry_hash = std::move(*registry_hash);
  request.approved_manifest_hash = grant.approved_manifest_hash;
  auto issued =
      store::issue_refresh_token(server.vault_dir(), request, token_duration(server.refresh_ttl),
                                 now, server.services().registry);
  if (!issued) return write_oauth_error_code(500, "server_error");
  return write_oauth_token_response(issued->record, issued->access_token.view(),
                                    issued->refresh_token.view(), now);
}

}  // namespace

OAuthAnswer write_oauth_token_response(const store::TokenRecord& record,
                                       std::string_view access_token,
                                       std::string_view refresh_token, WallTime now) {
  json::JsonWriter w(json::JsonEscaping::kStandard);
  // Sized up front: the text holds both secrets, and no partial copy may be left behind.
  w.reserve(access_token.size() + refresh_token.size() + 128);
  w.begin_object();
  w.key("access_token");
  w.string(access_token);
  w.key("expires_in");
  w.integer(expires_in(record, now));
  w.key("refresh_token");
  w.string(refresh_token);
  w.key("token_type");
  w.string("Bearer");
  w.end_object();
  return OAuthAnswer{200, {{"Content-Type", "application/json"}}, w.take_secret("\n")};
}

OAuthResponse handle_oauth_token(OAuthServer& server, std::string_view body, WallTime now) {
  std::optional<FormParams> params = parse_form_query(body);
  if (!params) return write_oauth_error_code(400, "invalid_request");
  std::optional<std::string_view> grant_type = form_value(*params, "grant_type");
  if (grant_type == "refresh_token") return refresh_grant(server, *params, now);
  if (grant_type == "authorization_code") return code_grant(server, *params, now);
  return write_oauth_error_code(400, "unsupported_grant_type");
}

bool validate_redirect_uri(std::string_view uri) {
  if (uri.empty()) return false;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    auto c = static_cast<unsigned char>(uri[i]);
    if (c < 0x21 || c == 0x7f) return false;
    if (c == '%' && (i + 2 >= uri.size() || !is_hex(uri[i + 1]) || !is_hex(uri[i + 2]))) {
      return false;
    }
    if (c == '#' && i + 1 != uri.size()) return false;
  }
  std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view scheme = uri.substr(0, colon);
  if (!((scheme[0] >= 'a' && scheme[0] <= 'z') || (scheme[0] >= 'A' && scheme[0] <= 'Z'))) {
    return false;
  }
  for (char c : scheme) {
    if (!is_scheme_char(c)) return false;
  }
  std::string_view rest = uri.substr(colon + 1);
  std::optional<std::string_view> authority;
  if (rest.starts_with("//")) {
    authority = rest.substr(2, rest.substr(2).find_first_of("/?#"));
    if (authority->find('@') != std::string_view::npos) return false;
  }
  if (scheme == "http" || scheme == "https") {
    return authority && is_loopback_authority(*authority);
  }
  return scheme.starts_with("quillbox") || scheme.starts_with("orvanel");
}

OAuthResponse handle_oauth_register(OAuthServer& server, std::string_view content_type,
                                    std::string_view body, WallTime now) {
  std::optional<std::string> type = parse_media_type(content_type);
  if (!type || *type != "application/json") {
    return write_oauth_error_code(400, "invalid_client_metadata");
  }
  std::optional<std::vector<std::string>> uris = read_registration(body);
  if (!uris) return write_oauth_error_code(400, "invalid_client_metadata");
  if (uris->empty()) return write_oauth_error_code(400, "invalid_redirect_uri");
  for (const std::string& uri : *uris) {
    if (!validate_redirect_uri(uri)) return write_oauth_error_code(400, "invalid_redirect_uri");
  }
  auto client =
      store::register_oauth_client(server.vault_dir(), *uris, now, server.services().registry);
  if (!client) {
    bool too_large = client.error().kind == store::StoreErrorKind::kResourceLimit;
    return write_oauth_error_code(too_large ? 429 : 500, "server_error");
  }
  json::JsonArray redirect_uris;
  for (const std::string& uri : client->redirect_uris) redirect_uris.emplace_back(uri);
  json::JsonObject answer;
  answer.set("client_id", json::JsonValue(client->client_id));
  answer.set("client_id_issued_at", json::JsonValue(json::JsonNumber::from_int(
                                        static_cast<std::int64_t>(oauth_unix_seconds(now)))));
  answer.set("client_secret_expires_at", json::JsonValue(json::JsonNumber::from_int(0)));
  answer.set("token_endpoint_auth_method", json::JsonValue("none"));
  answer.set("grant_types", json::JsonValue(json::JsonArray{json::JsonValue("authorization_code"),
                                                            json::JsonValue("refresh_token")}));
  answer.set("response_types", json::JsonValue(json::JsonArray{json::JsonValue("code")}));
  answer.set("redirect_uris", json::JsonValue(std::move(redirect_uris)));
  return write_oauth_json(201, json::JsonValue(std::move(answer)));
}

Result<std::size_t, store::StoreError> revoke_replayed_refresh_grant(
    std::string_view vault_dir, std::string_view refresh_token, WallTime now,
    const store::RegistryServices& services) {
  UniqueFd dir = TRY(store::open_registry_dir(vault_dir, services));
  std::string hash = store::token_hash(refresh_token);
  return store::update_token_registry(
      dir.get(), vault_dir, services,
      [&](store::TokenMap& tokens, bool& save) -> Result<std::size_t, store::StoreError> {
        std::optional<std::string> grant;
        // Every record is compared, in constant time.
        for (const auto& [id, record] : tokens) {
          bool same =
              crypto::constant_time_equal(as_bytes(record.refresh_token_hash), as_bytes(hash));
          if (same && record.revoked && record.approved_manifest_hash &&
              !record.approved_manifest_hash->empty() && !grant) {
            grant = *record.approved_manifest_hash;
          }
        }
        if (!grant) return std::size_t{0};
        std::size_t revoked = 0;
        for (auto& [id, record] : tokens) {
          if (record.revoked || record.approved_manifest_hash != grant) continue;
          record.revoked = true;
          record.revoked_at = store::format_token_time(now);
          ++revoked;
        }
        save = revoked > 0;
        return revoked;
      });
}

}  // namespace quillbox::mcp
