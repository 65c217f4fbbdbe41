#include "mcp/api/upstream_policy.hpp"

#include <algorithm>

#include "mcp/http/http_text.hpp"
#include "mcp/http/upstream.hpp"
#include "mcp/http/upstream_address.hpp"

namespace quillbox::mcp {
namespace {

constexpr std::string_view kHeadTooLarge = "request headers too large";
constexpr std::string_view kInvalidHeader = "invalid request header";

template <class T = void>
Result<T, std::string> fail(std::string_view text) {
  return unexpected(std::string(text));
}

Unexpected<PolicyError> refuse(std::string_view text) {
  return unexpected(PolicyError(std::string(text)));
}

bool is_controlled_header(std::string_view lower_name) {
  return lower_name == "host" || lower_name == "connection" || lower_name == "content-length" ||
         lower_name == "proxy-connection" || lower_name == "transfer-encoding";
}

bool is_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    unsigned char b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b != 0x7F);
  });
}

bool is_visible_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    unsigned char b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
}

std::vector<std::string_view> split_segments(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '/') {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::size_t decimal_digits(std::uint64_t n) {
  std::size_t digits = 1;
  while (n >= 10) {
    n /= 10;
    ++digits;
  }
  return digits;
}

// Pinned addresses are checked again; otherwise none, and the outbound client resolves the name
// and vets every address it gets.
Result<std::vector<SocketAddress>, std::string> address_step(const ValidatedUpstream& upstream,
                                                             const RequestContext& context,
                                                             bool allow_private) {
  TRY(check_request_context(context));
  if (upstream.pinned_addresses.empty()) return std::vector<SocketAddress>{};
  TRY(check_upstream_address(upstream.host, upstream.pinned_addresses, allow_private));
  return upstream.pinned_addresses;
}

}  // namespace

bool is_safe_url_path(std::string_view path) {
  if (path.find_first_of("%\\\r\n") != std::string_view::npos) return false;
  if (path.find("//") != std::string_view::npos) return false;
  for (std::string_view segment : split_segments(path)) {
    if (segment == "." || segment == "..") return false;
  }
  return true;
}

Result<void, std::string> add_request_head_bytes(std::uint64_t& total, std::uint64_t count) {
  std::uint64_t sum = total + count;
  if (sum < total || sum > kMaxRequestHeadBytes) return fail(kHeadTooLarge);
  total = sum;
  return {};
}

Result<std::vector<SocketAddress>, std::string> resolve_plain_http_loopback(std::string_view host,
                                                                            std::uint16_t port) {
  if (equals_ignore_ascii_case(host, "localhost")) {
    return std::vector<SocketAddress>{{*IpAddress::parse("127.0.0.1"), port},
                                      {*IpAddress::parse("::1"), port}};
  }
  if (auto ip = IpAddress::parse(host)) {
    bool loopback = false;
    if (!ip->v6) {
      loopback = ip->bytes[0] == 127 && host.find(':') == std::string_view::npos;
    } else if (auto v4 = ip->mapped_v4()) {
      loopback = v4->bytes[0] == 127;
    } else {
      loopback = *ip == *IpAddress::parse("::1");
    }
    if (loopback) return std::vector<SocketAddress>{{*ip, port}};
  }
  return fail<std::vector<SocketAddress>>("plain HTTP is restricted to loopback targets");
}

bool endpoint_matches(std::string_view pattern, std::string_view path) {
  if (pattern.size() > 1 && pattern.ends_with("/*")) {
    while (pattern.ends_with("/*")) pattern.remove_suffix(2);
    if (pattern.empty() || pattern == "/") return path.starts_with("/");
    return path.size() > pattern.size() && path.starts_with(pattern) && path[pattern.size()] == '/';
  }
  auto want = split_segments(pattern);
  auto have = split_segments(path);
  if (want.size() != have.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (want[i] != "*" && want[i] != have[i]) return false;
  }
  return true;
}

Result<ValidatedUpstream, std::string> validate_template_url(std::string_view base_url,
                                                             std::string_view endpoint,
                                                             bool allow_private) {
  if (base_url.size() + endpoint.size() > kMaxRequestHeadBytes)
    return fail<ValidatedUpstream>(kHeadTooLarge);
  for (char c : base_url) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b <= 0x20 || c == '\\' || b == 0x7F) {
      return fail<ValidatedUpstream>(
          "only plain HTTP loopback template URLs are supported by this broker slice");
    }
  }
  std::string_view rest;
  if (base_url.starts_with("http://")) {
    rest = base_url.substr(7);
  } else if (base_url.starts_with("https://")) {
    rest = base_url.substr(8);
  } else {
    return fail<ValidatedUpstream>("only HTTP and HTTPS template URLs are supported");
  }
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (authority.empty() || authority.find_first_of("@?#") != std::string_view::npos) {
    return fail<ValidatedUpstream>(kInvalidTemplateUrl);
  }
  std::string_view base_path = slash == std::string_view::npos ? "" : rest.substr(slash + 1);
  if (base_path.find_first_of("?#") != std::string_view::npos || !is_safe_url_path(base_path)) {
    return fail<ValidatedUpstream>(kInvalidTemplateUrl);
  }
  bool endpoint_ok = !endpoint.empty() && endpoint.front() == '/' &&
                     std::none_of(endpoint.begin(), endpoint.end(), [](char c) {
                       unsigned char b = static_cast<unsigned char>(c);
                       return b <= 0x20 || b == 0x7F || c == '#';
                     });
  if (!endpoint_ok) return fail<ValidatedUpstream>("invalid endpoint");
  std::string_view endpoint_path = endpoint.substr(0, endpoint.find('?'));
  if (!is_safe_url_path(endpoint_path)) return fail<ValidatedUpstream>("invalid endpoint path");

  std::string_view trimmed = base_url;
  while (trimmed.ends_with("/")) trimmed.remove_suffix(1);
  auto url = parse_web_url(std::string(trimmed) + std::string(endpoint));
  if (!url || url->host.empty()) return fail<ValidatedUpstream>(kInvalidTemplateUrl);

  ValidatedUpstream out;
  out.host = url->host_unbracketed();
  out.endpoint_path = std::string(endpoint_path);
  std::uint16_t port = url->port_or_default();
  auto literal = IpAddress::parse(out.host);
  if (url->scheme == "https") {
    if (literal) {
      out.pinned_addresses = {{*literal, port}};
    } else if (equals_ignore_ascii_case(out.host, "localhost")) {
      out.pinned_addresses = TRY(resolve_plain_http_loopback("localhost", port));
    } else if (!allow_private && is_blocked_upstream_host(out.host)) {
      return fail<ValidatedUpstream>(kBlockedUpstream);
    }
  } else {
    out.pinned_addresses = TRY(resolve_plain_http_loopback(out.host, port));
  }
  if (!out.pinned_addresses.empty()) {
    TRY(check_upstream_address(out.host, out.pinned_addresses, allow_private));
  }
  out.url = std::move(*url);
  return out;
}

Result<void, PolicyError> check_endpoint_policy(const ApiTemplateDefinition& t,
                                                std::string_view method,
                                                std::string_view endpoint) {
  ValidatedUpstream validated = TRY(validate_template_url(t.base_url, endpoint, t.allow_private));
  bool endpoint_allowed = std::any_of(
      t.allowed_endpoints.begin(), t.allowed_endpoints.end(),
      [&](const std::string& p) { return endpoint_matches(p, validated.endpoint_path); });
  if (!endpoint_allowed) {
    return unexpected(
        PolicyError(PolicyErrorKind::kEndpointNotAllowed, "endpoint not allowed by template"));
  }
  bool method_allowed =
      std::any_of(t.allowed_methods.begin(), t.allowed_methods.end(),
                  [&](const std::string& m) { return equals_ignore_ascii_case(m, method); });
  if (!method_allowed) {
    return unexpected(
        PolicyError(PolicyErrorKind::kMethodNotAllowed, "method not allowed by template"));
  }
  if (!is_http_token(method) || equals_ignore_ascii_case(method, "HEAD"))
    return refuse(kInvalidRequestMethod);
  std::vector<std::string> seen;
  std::uint64_t total = 0;
  for (const auto& [name, value] : t.default_headers) {
    if (!is_http_token(name) || !is_header_value(value)) return refuse(kInvalidHeader);
    std::string lowered = ascii_lowercase(name);
    if (is_controlled_header(lowered)) return refuse("request header is controlled by the broker");
    if (std::find(seen.begin(), seen.end(), lowered) != seen.end()) {
      return refuse("duplicate request header");
    }
    seen.push_back(lowered);
    TRY(add_request_head_bytes(total, name.size() + value.size() + 4));
  }
  return {};
}

std::string canonical_header_name(std::string_view name) {
  std::string out(name);
  bool start = true;
  for (char& c : out) {
    if (start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    start = c == '-';
  }
  return out;
}

Result<ApiResponse, std::string> check_api_request_policy(
    const ApiTemplateDefinition& t, std::string_view method, std::string_view endpoint,
    std::string_view url_text, const RequestHeaders& headers, const SecretBytes& body,
    const UpstreamRequestOptions& options) {
  auto url = parse_web_url(url_text);
  if (!url) return fail<ApiResponse>(kInvalidTemplateUrl);
  if (body.size() > kMaxUpstreamBody) return fail<ApiResponse>("request body too large");
  if (options.response_limit < 1 || options.response_limit > kMaxUpstreamBody) {
    return fail<ApiResponse>("invalid response body limit");
  }
  ValidatedUpstream validated = TRY(validate_template_url(t.base_url, endpoint, t.allow_private));
  if (url->scheme != validated.url.scheme || url->host != validated.url.host ||
      url->port_or_default() != validated.url.port_or_default() || url->has_credentials()) {
    return fail<ApiResponse>("API request URL changed the validated upstream authority");
  }
  if (!t.allowed_endpoints.empty() &&
      std::none_of(t.allowed_endpoints.begin(), t.allowed_endpoints.end(),
                   [&](const auto& p) { return endpoint_matches(p, validated.endpoint_path); })) {
    return fail<ApiResponse>("endpoint not allowed by template");
  }
  if (!t.allowed_methods.empty() &&
      std::none_of(t.allowed_methods.begin(), t.allowed_methods.end(),
                   [&](const std::string& m) { return equals_ignore_ascii_case(m, method); })) {
    return fail<ApiResponse>("method not allowed by template");
  }
  if (!is_http_token(method)) return fail<ApiResponse>(kInvalidRequestMethod);
  if (equals_ignore_ascii_case(method, "HEAD"))
    return fail<ApiResponse>("HEAD is unsupported by this broker slice");

  // Stored by lower-cased name: a template default replaces the agent's header of that name.
  std::map<std::string, std::pair<std::string, std::string_view>> stored;
  std::uint64_t header_total = 0;
  auto admit = [&](std::string_view name, std::string_view value) -> Result<void, std::string> {
    if (!is_http_token(name) || !is_header_value(value)) return fail(kInvalidHeader);
    std::string lowered = ascii_lowercase(name);
    if (is_controlled_header(lowered)) return fail("request header is controlled by the broker");
    TRY(add_request_head_bytes(header_total, name.size() + value.size() + 4));
    stored[lowered] = {std::string(name), value};
    return {};
  };
  for (const auto& [name, value] : headers) TRY(admit(name, value.view()));
  for (const auto& [name, value] : t.default_headers) TRY(admit(name, value));

  std::uint64_t head = 128;
  TRY(add_request_head_bytes(head, header_total));
  TRY(add_request_head_bytes(head, method.size() + 1));
  TRY(add_request_head_bytes(head, url->path.size()));
  if (url->query) TRY(add_request_head_bytes(head, 1 + url->query->size()));
  TRY(add_request_head_bytes(head, 58 + validated.host.size() + decimal_digits(body.size())));

  RequestContext child = derive_request_deadline(options.context, options.timeout);
  TRY(check_request_context(child));

  UpstreamRequest request;
  request.method = std::string(method);
  WebUrl sent = *url;
  sent.fragment.reset();
  request.url = sent.serialize();
  request.host = validated.host;
  for (const auto& [lowered, pair] : stored) {
    request.headers.emplace_back(pair.first, SecretString(pair.second));
  }
  request.body = SecretBytes(body.span());
  request.addresses = TRY(address_step(validated, child, t.allow_private));
  request.timeout = std::chrono::seconds(options.timeout.seconds) +
                    std::chrono::nanoseconds(options.timeout.nanos);
  request.response_limit = options.response_limit;
  request.dns_server = options.settings.dns_server;
  request.allow_private = t.allow_private;
  request.ca_certificates = options.settings.authorities;
  request.context = child;
  request.resolver_config_path = options.settings.resolver_config_path;
  UpstreamResponse response = TRY(send_upstream_request(request));

  ApiResponse out;
  out.status = response.status;
  std::size_t kept = std::min<std::size_t>(response.body.size(), options.response_limit);
  out.truncated = response.body.size() > options.response_limit;
  out.body = SecretBytes(response.body.span().subspan(0, kept));

  bool close = false;
  for (const auto& [name, value] : response.headers) {
    if (equals_ignore_ascii_case(name, "connection") && is_visible_header_value(value) &&
        header_has_token(value, "close")) {
      close = true;
    }
  }
  std::vector<std::string> taken;
  for (const auto& [name, value] : response.headers) {
    std::string lowered = ascii_lowercase(name);
    if (std::find(taken.begin(), taken.end(), lowered) != taken.end()) continue;
    taken.push_back(lowered);
    if (lowered == "set-cookie" || lowered == "authorization" || lowered == "www-authenticate" ||
        lowered == "proxy-authenticate" || lowered == "proxy-authorization" ||
        (lowered == "connection" && close)) {
      continue;
    }
    bool printable = std::all_of(value.begin(), value.end(), [](char c) {
      unsigned char b = static_cast<unsigned char>(c);
      return b == '\t' || (b >= 0x20 && b <= 0x7E);
    });
    out.headers[canonical_header_name(lowered)] = printable ? value : std::string();
  }
  return out;
}

Result<void, PolicyError> run_upstream_blocking(const ApiTemplateDefinition& t,
                                                std::string_view method, std::string_view endpoint,
                                                const RequestContext& context,
                                                const UpstreamSettings& settings) {
  TRY(check_request_context(context));
  TRY(check_endpoint_policy(t, method, endpoint));
  ValidatedUpstream validated = TRY(validate_template_url(t.base_url, endpoint, t.allow_private));
  RequestContext child = derive_request_deadline(context, {10, 0});
  if (!validated.pinned_addresses.empty()) {
    TRY(address_step(validated, child, t.allow_private));
    return {};
  }
  TRY(check_request_context(child));
  TRY(resolve_upstream_host(validated.host, validated.url.port_or_default(), settings.dns_server,
                            t.allow_private, child, settings.resolver_config_path));
  return {};
}

}  // namespace quillbox::mcp
