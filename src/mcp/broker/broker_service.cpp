#include "mcp/broker/broker_service.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "base/utf8.hpp"
#include "core/policy_eval.hpp"
#include "mcp/api/api_request_parts.hpp"
#include "mcp/api/template_loader.hpp"
#include "mcp/api/template_url.hpp"
#include "mcp/api/web_url.hpp"
#include "mcp/http/connection.hpp"
#include "mcp/http/http_text.hpp"
#include "mcp/http/socket.hpp"
#include "mcp/http/thread_scope.hpp"
#include "mcp/http/tls.hpp"
#include "mcp/http/upstream.hpp"
#include "mcp/tools/shaping.hpp"

namespace quillbox::mcp {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::size_t kMaxPassthroughHosts = 256;
constexpr std::size_t kMaxPassthroughHostBytes = 1024;
constexpr std::uint64_t kEndpointGlobBudget = 8388608;
constexpr std::size_t kMaxUpstreamRequestHeaders = 65536;

// ---- small helpers ----

bool shutdown_begun(const BrokerState& state) {
  auto started = http_shutdown_started(*state.shutdown);
  return !started || *started;
}

RequestContext broker_context(const BrokerState& state, seconds cap) {
  return derive_request_deadline(RequestContext::with_flag(state.shutdown->cancel_flag()),
                                 {static_cast<std::uint64_t>(cap.count()), 0});
}

// The vetted addresses of a host, or none (the reason is dropped).
std::optional<std::vector<SocketAddress>> connect_upstream_blocking(const BrokerState& state,
                                                                    std::string_view host,
                                                                    std::uint16_t port) {
  auto addresses = resolve_upstream_host(
      host, port, state.settings.dns_server, state.allow_private_upstreams,
      broker_context(state, seconds(10)), state.settings.resolver_config_path);
  if (!addresses) return std::nullopt;
  return std::move(*addresses);
}

bool same_url_origin(const WebUrl& a, const WebUrl& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port_or_default() == b.port_or_default();
}

bool endpoint_allowed(const std::vector<std::string>& patterns, std::string_view path) {
  std::uint64_t budget = kEndpointGlobBudget;
  for (const std::string& pattern : patterns) {
    if (pattern.size() >= 2 && pattern.ends_with("/*") &&
        path.starts_with(std::string_view(pattern).substr(0, pattern.size() - 1))) {
      return true;
    }
    if (core::glob_match_bounded(pattern, path, budget)) return true;
  }
  return false;
}

std::vector<std::string> connection_tokens(const std::map<std::string, SecretString>& headers) {
  std::vector<std::string> tokens;
  for (const auto& [name, value] : headers) {
    if (!equals_ignore_ascii_case(name, "connection")) continue;
    std::string_view rest = value.view();
    while (true) {
      std::size_t comma = rest.find(',');
      tokens.push_back(ascii_lowercase(trim_http_whitespace(rest.substr(0, comma))));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return tokens;
}

void remove_hop_by_hop_headers(std::map<std::string, SecretString>& headers) {
  std::vector<std::string> tokens = connection_tokens(headers);
  std::erase_if(headers, [&](const auto& h) { return is_hop_by_hop_header(h.first, tokens); });
}

void remove_host_and_length(std::map<std::string, SecretString>& headers) {
  std::erase_if(headers, [](const auto& h) {
    return equals_ignore_ascii_case(h.first, "host") ||
           equals_ignore_ascii_case(h.first, "content-length");
  });
}

void wipe_fields(json::JsonValue& value) {
  if (value.is_string()) {
    std::string& s = value.as_string();
    secure_wipe(s.data(), s.capacity());
    s.clear();
  } else if (value.is_array()) {
    for (json::JsonValue& v : value.as_array()) wipe_fields(v);
  } else if (value.is_object()) {
    for (json::JsonMember& m : value.as_object().members()) wipe_fields(m.value);
  }
}

// The request rendered from the template: placeholders, default headers, the credential.
Result<void, std::string> substitute_request_body(const ApiTemplateDefinition& t,
                                                  const json::JsonObject& fields, WebUrl& url,
                                                  KnownSecrets& secrets,
                                                  std::map<std::string, SecretString>& headers,
                                                  SecretBytes& body) {
  PlaceholderValues values = TRY(resolve_template_placeholder(t.substitutions, &fields));
  std::string origin =
      url.scheme + "://" + url.host + (url.port ? ":" + std::to_string(*url.port) : "");
  std::string rest = url.path + (url.query ? "?" + *url.query : "");
  std::string rendered = TRY(build_template_url(origin, rest, t.substitutions, values));
  secrets.add_all(TRY(template_path_secret_forms(origin, rest, t.substitutions, values, rendered)));
  secrets.add_all(TRY(template_query_secret_forms(origin, rest, t.substitutions, values)));
  for (const auto& [placeholder, value] : values)
    secrets.add_all(encoded_secret_forms(value.view()));
  auto parsed = parse_web_url(rendered);
  if (!parsed) return unexpected(std::string("invalid rendered request"));
  url = std::move(*parsed);
  if (!t.substitutions.empty()) {
    if (!is_valid_utf8(as_text(body.span()))) {
      return unexpected(std::string("substituted request body must be UTF-8"));
    }
    SecretBytes replaced = substitute_template_body(body.span(), t.substitutions, values);
    if (replaced.size() > kMaxProxyBody) {
      return unexpected(std::string("substituted body exceeds limits"));
    }
    body = std::move(replaced);
  }
  RequestHeaders request_headers;
  for (auto& [name, value] : headers) request_headers.emplace(name, std::move(value));
  for (const auto& [name, value] : t.default_headers) {
    set_request_header(request_headers, name, SecretString(std::string_view(value)));
  }
  AuthPlacement placement = TRY(apply_template_auth(t.auth_type, &fields));
  if (placement.header) {
    std::string_view value = placement.header->second.view();
    secrets.add(value);
    if (value.starts_with("Basic ")) secrets.add(value.substr(6));
    set_request_header(request_headers, placement.header->first,
                       std::move(placement.header->second));
  }
  if (placement.query) {
    secrets.add(form_encode_component(placement.query->second.view()));
    std::string with = TRY(set_template_query_param(url.serialize(), placement.query->first,
                                                    placement.query->second.view()));
    auto reparsed = parse_web_url(with);
    if (!reparsed) return unexpected(std::string("invalid authenticated request"));
    url = std::move(*reparsed);
  }
  substitute_template_headers(request_headers, t.substitutions, values);
  headers.clear();
  for (auto& [name, value] : request_headers) headers.emplace(name, std::move(value));
  return {};
}

struct Exchange {
  std::uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  SecretBytes body;
};

// The request sent to the vetted addresses only; no proxy, no redirect.
std::optional<Exchange> send_broker_request_blocking(
    const BrokerState& state, const WebUrl& url, const std::vector<SocketAddress>& addresses,
    std::string_view method, const std::map<std::string, SecretString>& headers,
    const SecretBytes& body) {
  if (url.host.empty()) return std::nullopt;
  UpstreamRequest request;
  request.method = std::string(method);
  WebUrl sent = url;
  sent.fragment.reset();
  request.url = sent.serialize();
  request.host = url.host_unbracketed();
  std::size_t total = 0;
  for (const auto& [name, value] : headers) {
    bool visible = std::all_of(value.begin(), value.end(), [](char c) {
      unsigned char b = static_cast<unsigned char>(c);
      return b == '\t' || (b >= 0x20 && b <= 0x7E);
    });
    total += name.size() + value.size() + 4;
    if (!is_http_token(name) || !visible || total > kMaxUpstreamRequestHeaders) return std::nullopt;
    request.headers.emplace_back(name, SecretString(value.view()));
  }
  request.body = SecretBytes(body.span());
  request.addresses = addresses;
  request.timeout = seconds(60);
  request.response_limit = kMaxProxyBody;
  request.dns_server = state.settings.dns_server;
  request.allow_private = state.allow_private_upstreams;
  request.ca_certificates = state.settings.authorities;
  request.context = RequestContext::with_flag(state.shutdown->cancel_flag());
  request.resolver_config_path = state.settings.resolver_config_path;
  auto response = send_upstream_request(request);
  if (!response || response->body.size() > kMaxProxyBody) return std::nullopt;
  Exchange out;
  out.status = response->status;
  std::size_t head = 0;
  std::vector<std::string> tokens;
  for (const auto& [name, value] : response->headers) {
    bool visible = std::all_of(value.begin(), value.end(), [](char c) {
      unsigned char b = static_cast<unsigned char>(c);
      return b == '\t' || (b >= 0x20 && b <= 0x7E);
    });
    head += name.size() + value.size() + 4;
    if (!visible || head > kMaxUpstreamHeaderBytes) return std::nullopt;
    if (equals_ignore_ascii_case(name, "connection")) {
      std::string_view rest = value;
      while (true) {
        std::size_t comma = rest.find(',');
        tokens.push_back(ascii_lowercase(trim_http_whitespace(rest.substr(0, comma))));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
  }
  for (auto& [name, value] : response->headers) {
    if (equals_ignore_ascii_case(name, "content-length") || is_hop_by_hop_header(name, tokens)) {
      continue;
    }
    out.headers.emplace_back(name, std::move(value));
  }
  out.body = std::move(response->body);
  return out;
}

// Steps 1-4 of a request: its URL, decoded path and the tunnel binding.
struct Target {
  WebUrl url;
  std::string decoded_path;
};

Result<void, std::string> answer(ConnectionStream& stream, std::uint16_t status,
                                 std::string_view text) {
  return write_broker_error(stream, status, text);
}

}  // namespace

bool is_hop_by_hop_header(std::string_view name, const std::vector<std::string>& tokens) {
  static constexpr std::string_view kFixed[] = {"te",
                                                "trailer",
                                                "upgrade",
                                                "connection",
                                                "keep-alive",
                                                "proxy-connection",
                                                "transfer-encoding",
                                                "proxy-authenticate",
                                                "proxy-authorization"};
  for (std::string_view fixed : kFixed) {
    if (equals_ignore_ascii_case(name, fixed)) return true;
  }
  return std::any_of(tokens.begin(), tokens.end(),
                     [&](const std::string& t) { return equals_ignore_ascii_case(name, t); });
}

std::string redact_upstream_bytes(std::string_view bytes, const KnownSecrets& secrets) {
  std::string out;
  while (!bytes.empty()) {
    std::size_t valid = valid_utf8_prefix(bytes);
    if (valid > 0) {
      out += redact_upstream_response(bytes.substr(0, valid), secrets).text;
      bytes.remove_prefix(valid);
      continue;
    }
    // One invalid sequence: its lead byte and the continuation bytes that follow it.
    std::size_t skip = 1;
    while (skip < bytes.size() && skip < 4 &&
           (static_cast<unsigned char>(bytes[skip]) & 0xC0) == 0x80) {
      ++skip;
    }
    out.append(bytes.substr(0, skip));
    bytes.remove_prefix(skip);
  }
  return out;
}

bool is_passthrough_host(const std::vector<std::string>& passthrough, std::string_view host) {
  std::string target = normalize_broker_host(host);
  for (const std::string& entry : passthrough) {
    if (entry.empty()) continue;
    if (entry.starts_with("[") && entry.find(']') != std::string::npos) {
      if (normalize_broker_host(entry.substr(0, entry.find(']'))) == target) return true;
      continue;
    }
    std::string_view text = entry;
    if (std::count(entry.begin(), entry.end(), ':') == 1) text = text.substr(0, text.find(':'));
    std::string normalized = normalize_broker_host(text);
    if (normalized.empty()) continue;
    if (target == normalized ||
        (target.size() > normalized.size() && target.ends_with(normalized) &&
         target[target.size() - normalized.size() - 1] == '.')) {
      return true;
    }
  }
  return false;
}

bool egress_broker_stopped(const BrokerState& state) { return shutdown_begun(state); }

Result<std::shared_ptr<BrokerState>, std::string> create_broker_ca(const std::string& vault_dir,
                                                                   BrokerOptions options) {
  if (options.passthrough.size() > kMaxPassthroughHosts ||
      std::any_of(options.passthrough.begin(), options.passthrough.end(),
                  [](const std::string& h) { return h.size() > kMaxPassthroughHostBytes; })) {
    return unexpected(std::string("broker passthrough exceeds its 256-host/1024-byte limits"));
  }
  auto state = std::make_shared<BrokerState>();
  state->catalog = TRY(load_broker_template_catalog(vault_dir));
  if (options.template_names) {
    state->catalog = TRY(select_broker_templates(state->catalog, *options.template_names));
  }
  state->ca = std::make_shared<BrokerCa>(TRY(create_broker_certificate_authority()));
  state->strict = options.strict;
  state->passthrough = std::move(options.passthrough);
  state->release_audit =
      options.release_audit ? std::move(options.release_audit) : std::make_shared<NoReleaseAudit>();
  state->store = std::move(options.store);
  state->vault_dir = vault_dir;
  state->shutdown = new_http_shutdown_state();
  return state;
}

Result<void, std::string> inject_broker_credentials(
    const BrokerState& state, ConnectionStream& stream, ProxyRequest& request,
    std::optional<std::string_view> connect_target) {
  const std::string& raw = request.target;
  // 1-2: the path as written, decoded, without dot segments.
  std::string_view raw_path;
  if (raw.starts_with("/")) {
    raw_path = raw;
  } else if (std::size_t scheme = raw.find("://"); scheme != std::string::npos) {
    std::size_t slash = raw.find('/', scheme + 3);
    raw_path =
        slash == std::string::npos ? std::string_view("/") : std::string_view(raw).substr(slash);
  } else {
    return answer(stream, 400, "invalid request target");
  }
  raw_path = raw_path.substr(0, raw_path.find_first_of("?#"));
  if (raw_path.empty()) raw_path = "/";
  auto decoded = decode_template_url_component(raw_path, false);
  if (!decoded || !is_valid_utf8(*decoded)) return answer(stream, 400, "invalid request path");
  std::string_view segments = *decoded;
  bool ambiguous = raw.find('\\') != std::string::npos;
  while (!ambiguous) {
    std::size_t slash = segments.find('/');
    std::string_view segment = segments.substr(0, slash);
    ambiguous = segment == "." || segment == "..";
    if (slash == std::string_view::npos) break;
    segments.remove_prefix(slash + 1);
  }
  if (ambiguous) return answer(stream, 403, "ambiguous request path is blocked");
  // 3: the absolute URL.
  std::string url_text = raw;
  if (raw.starts_with("/")) {
    auto host = request.headers.find("host");
    if (host == request.headers.end()) return unexpected(std::string("missing proxy authority"));
    url_text = std::string(connect_target ? "https" : "http") + "://" +
               std::string(host->second.view()) + raw;
  }
  auto url = parse_web_url(url_text);
  if (!url || url->has_credentials() || url->fragment || url->host.empty()) {
    return answer(stream, 400, "invalid request target");
  }
  // 4: a tunnel carries requests for its own origin only.
  if (connect_target) {
    auto bound = parse_web_url("https://" + std::string(*connect_target) + "/");
    if (!bound) return unexpected(std::string("invalid CONNECT authority"));
    if (url->scheme != "https" || !same_url_origin(*url, *bound)) {
      return answer(stream, 403, "intercepted authority differs from CONNECT target");
    }
  }
  // 5-6: the template of the host.
  std::optional<ApiTemplateDefinition> t;
  auto chosen = state.catalog.find(normalize_broker_host(url->host));
  if (chosen == state.catalog.end()) {
    if (state.strict) {
      return answer(stream, 403, "no template for host; strict mode rejects unmatched hosts");
    }
  } else {
    auto loaded = load_api_template_file(state.vault_dir, chosen->second);
    if (!loaded) return answer(stream, 500, "cannot load template for host");
    auto base = parse_web_url(loaded->base_url);
    if (!base) return answer(stream, 500, "invalid template for host");
    if (!check_broker_auth_type(*loaded) || !same_url_origin(*base, *url)) {
      return answer(stream, 403, "request authority differs from template");
    }
    if (url->scheme != "https") return answer(stream, 403, "credential templates require HTTPS");
    if (!loaded->allowed_methods.empty() &&
        std::none_of(
            loaded->allowed_methods.begin(), loaded->allowed_methods.end(),
            [&](const std::string& m) { return equals_ignore_ascii_case(m, request.method); })) {
      return answer(stream, 403, "method not allowed by template");
    }
    if (!loaded->allowed_endpoints.empty() &&
        !endpoint_allowed(loaded->allowed_endpoints, *decoded)) {
      return answer(stream, 403, "endpoint not allowed by template");
    }
    t = std::move(*loaded);
  }
  // 7: only vetted addresses are ever connected to.
  auto addresses =
      connect_upstream_blocking(state, url->host_unbracketed(), url->port_or_default());
  if (!addresses) return answer(stream, 403, "upstream target is blocked");
  // 8-13: the credential.
  remove_hop_by_hop_headers(request.headers);
  remove_host_and_length(request.headers);
  KnownSecrets secrets;
  if (t) {
    auto entry_path = parse_entry_ref(t->entry_ref);
    if (!entry_path) return answer(stream, 500, "invalid credential entry reference");
    auto stored = state.store
                      ? state.store->read_entry_ciphertext(*entry_path)
                      : Result<std::string, std::string>(unexpected(std::string("no store")));
    if (!stored) return answer(stream, 500, "cannot load credentials for host");
    auto released = state.release_audit->release_credential(*entry_path, as_bytes(*stored));
    if (!released) {
      static constexpr std::string_view kTexts[] = {
          "credential changed since approval; injection stopped",
          "broker approval expired; restart the broker to approve again",
          "no approval covers this credential", "credential release failed; injection stopped"};
      return answer(stream, 403, kTexts[static_cast<std::size_t>(released.error())]);
    }
    json::JsonValue fields(std::move(*released));
    for (const json::JsonMember* member : fields.as_object().sorted()) {
      std::vector<std::string> leaves;
      collect_json_string_leaves(member->value, leaves);
      for (std::string& leaf : leaves) {
        if (!leaf.empty()) secrets.add(leaf);
        secure_wipe(leaf.data(), leaf.size());
      }
    }
    auto rendered = substitute_request_body(*t, fields.as_object(), *url, secrets, request.headers,
                                            request.body);
    auto recorded =
        rendered ? state.release_audit->record_injection(*entry_path) : Result<void, std::string>();
    wipe_fields(fields);
    if (!rendered) {
      return answer(stream, 500, "cannot resolve credentials or substitutions for host");
    }
    if (!recorded) return answer(stream, 503, "cannot record broker injection");
  }
  remove_hop_by_hop_headers(request.headers);
  remove_host_and_length(request.headers);
  // 15-16: the exchange and the masked answer.
  auto exchange = send_broker_request_blocking(state, *url, *addresses, request.method,
                                               request.headers, request.body);
  if (!exchange) return answer(stream, 502, "upstream request failed");
  std::string body = redact_upstream_bytes(as_text(exchange->body.span()), secrets);
  std::vector<std::pair<std::string, std::string>> headers;
  for (auto& [name, value] : exchange->headers) {
    headers.emplace_back(name, redact_upstream_response(value, secrets).text);
  }
  auto written = write_broker_response(stream, exchange->status, headers, body);
  secure_wipe(body.data(), body.size());
  return written;
}

namespace {

// Receives and sends until the source ends; errors end the copy.
void copy_socket_stream(int from, int to) {
  std::uint8_t buffer[8192];
  while (true) {
    ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    std::size_t sent = 0;
    while (sent < static_cast<std::size_t>(n)) {
      ssize_t m = ::send(to, buffer + sent, static_cast<std::size_t>(n) - sent, MSG_NOSIGNAL);
      if (m < 0 && errno == EINTR) continue;
      if (m <= 0) return;
      sent += static_cast<std::size_t>(m);
    }
  }
}

void tunnel_passthrough(int client, int upstream) {
  auto client_dup = dup_socket_cloexec(client);
  auto upstream_dup = dup_socket_cloexec(upstream);
  if (!client_dup || !upstream_dup) return;
  std::thread forward([from = std::move(*client_dup), to = std::move(*upstream_dup)]() mutable {
    copy_socket_stream(from.get(), to.get());
    ::shutdown(to.get(), SHUT_WR);
  });
  copy_socket_stream(upstream, client);
  ::shutdown(client, SHUT_WR);
  forward.join();
}

// Authority form: "host:port" or "[v6]:port", refused when it could mean anything else.
std::optional<std::pair<std::string, std::uint16_t>> split_connect_target(std::string_view target) {
  for (char c : target) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F || c == '/' || c == '@' || c == '\\') return std::nullopt;
  }
  std::string_view host, port;
  if (target.starts_with("[")) {
    std::size_t close = target.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    host = target.substr(1, close - 1);
    port = target.substr(close + 2);
  } else {
    std::size_t colon = target.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = target.substr(0, colon);
    port = target.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (port.starts_with("+")) port.remove_prefix(1);
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  unsigned value = static_cast<unsigned>(std::stoul(std::string(port)));
  if (value > 65535) return std::nullopt;
  std::string normalized = normalize_broker_host(host);
  if (normalized.empty() || normalized.find('%') != std::string::npos) return std::nullopt;
  return std::make_pair(normalized, static_cast<std::uint16_t>(value));
}

void serve_connect(const BrokerState& state, ConnectionStream& plain, ProxyRequest& request) {
  auto target = split_connect_target(request.target);
  if (!target) {
    (void)write_broker_error(plain, 403, "CONNECT target is blocked");
    return;
  }
  auto addresses = connect_upstream_blocking(state, target->first, target->second);
  if (!addresses) {
    (void)write_broker_error(plain, 403, "CONNECT target is blocked");
    return;
  }
  if (!request.body.empty()) {
    (void)write_broker_error(plain, 400, "CONNECT body is unsupported");
    return;
  }
  int client = plain.socket();
  constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection Established\r\n\r\n";
  if (is_passthrough_host(state.passthrough, target->first)) {
    auto upstream = connect_upstream(*addresses, broker_context(state, seconds(10)));
    if (!upstream) {
      (void)write_broker_error(plain, 502, "cannot reach upstream");
      return;
    }
    auto registration = register_http_connection(state.shutdown, upstream->get());
    if (!registration || !*registration) return;
    if (!set_nonblocking(upstream->get(), false) ||
        !set_socket_timeout(upstream->get(), true, seconds(60)) ||
        !set_socket_timeout(upstream->get(), false, seconds(60))) {
      return;
    }
    IoLimits limits;
    limits.timeout = seconds(60);
    if (!plain.write(as_bytes(kEstablished), limits)) return;
    if (!set_nonblocking(client, false)) return;
    tunnel_passthrough(client, upstream->get());
    return;
  }
  auto leaf = issue_broker_leaf(*state.ca, target->first);
  if (!leaf) return;
  IoLimits limits;
  limits.timeout = seconds(60);
  std::span<const std::uint8_t> rest = as_bytes(kEstablished);
  while (!rest.empty()) {
    auto n = plain.write(rest, limits);
    if (!n) return;
    rest = rest.subspan(*n);
  }
  auto duplicate = dup_socket_cloexec(client);
  if (!duplicate) return;
  auto tls = make_tls_server_stream(std::move(*duplicate), *leaf);
  if (!tls) return;
  auto inner = read_proxy_request(**tls);
  if (!inner || !*inner || (*inner)->method == "CONNECT") {
    (void)write_broker_error(**tls, 400, "invalid intercepted request");
    (*tls)->shutdown_write();
    return;
  }
  (void)inject_broker_credentials(state, **tls, **inner, request.target);
  (*tls)->shutdown_write();
}

}  // namespace

void serve_proxy_connection(const BrokerState& state, UniqueFd client) {
  auto configured = set_socket_timeouts(std::move(client));
  if (!configured) return;
  std::unique_ptr<ConnectionStream> plain = make_socket_stream(std::move(*configured));
  auto request = read_proxy_request(*plain);
  if (!request) {
    (void)write_broker_error(*plain, 400, "invalid proxy request");
    return;
  }
  if (!*request) return;
  if ((*request)->method == "CONNECT") {
    serve_connect(state, *plain, **request);
  } else {
    (void)inject_broker_credentials(state, *plain, **request, std::nullopt);
  }
  plain->shutdown_write();
}

Result<void, std::string> run_broker_listener(const BrokerState& state, UniqueFd listener) {
  if (!set_nonblocking(listener.get(), true)) {
    return unexpected(std::string("configure broker listener"));
  }
  ThreadScope threads;
  auto active = std::make_shared<std::atomic<std::size_t>>(0);
  Result<void, std::string> result;
  std::size_t cursor = 0;
  int fd = listener.get();
  while (true) {
    threads.reap();
    auto started = http_shutdown_started(*state.shutdown);
    if (!started) {
      result = unexpected(std::string("inspect broker stop"));
      break;
    }
    if (*started) break;
    auto accepted = accept_round_robin(std::span(&fd, 1), cursor);
    if (!accepted) {
      if (accepted.error().kind == NetErrorKind::kWouldBlock) {
        std::this_thread::sleep_for(milliseconds(10));
        continue;
      }
      result = unexpected(std::string("accept broker client"));
      break;
    }
    if (!set_nonblocking(accepted->get(), false)) {
      result = unexpected(std::string("configure broker client"));
      break;
    }
    auto timed = set_socket_timeouts(std::move(*accepted));
    if (!timed) {
      result = unexpected(std::string("configure broker client"));
      break;
    }
    auto registration = register_http_connection(state.shutdown, timed->get());
    if (!registration) {
      result = unexpected(std::string("own broker client"));
      break;
    }
    if (!*registration) break;
    if (active->load(std::memory_order_acquire) >= kMaxBrokerConnections) {
      HttpConnection busy(make_socket_stream(std::move(*timed)));
      (void)write_broker_error(busy.stream(), 503, "broker busy");
      linger_before_close(busy);
      continue;
    }
    active->fetch_add(1, std::memory_order_acq_rel);
    auto client = std::make_shared<UniqueFd>(std::move(*timed));
    auto held = std::make_shared<HttpConnectionRegistration>(std::move(**registration));
    if (!threads.spawn("broker-conn", [&state, active, client, held]() mutable {
          serve_proxy_connection(state, std::move(*client));
          held.reset();
          active->fetch_sub(1, std::memory_order_acq_rel);
        })) {
      active->fetch_sub(1, std::memory_order_acq_rel);
      result = unexpected(std::string("start a broker connection"));
      break;
    }
  }
  if (!begin_http_shutdown(*state.shutdown)) result = unexpected(std::string("cancel broker I/O"));
  threads.join_all();
  return result;
}

}  // namespace quillbox::mcp
