// What an outbound request made through an API template (the API tool, the web-search client)
// must pass before a byte leaves the machine, and its execution over the vetted outbound client
// (mcp/http/upstream). The template's base URL and the endpoint are joined and validated; plain
// HTTP reaches only loopback and only for templates that allow private targets; endpoint, method
// and headers must fit the template; sizes are bounded. The checks are pure functions and each
// failure is one short text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/kinded_error.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "mcp/api/api_template.hpp"
#include "mcp/api/web_url.hpp"
#include "mcp/http/dns.hpp"
#include "mcp/http/http_text.hpp"
#include "mcp/http/socket.hpp"
#include "mcp/http/tls.hpp"
#include "mcp/server/request_context.hpp"

namespace quillbox::mcp {

inline constexpr std::size_t kMaxRequestHeadBytes = 16384;
inline constexpr std::size_t kMaxUpstreamBody = 16777216;

// How upstream names are resolved and peers verified: the vault runtime's settings. Empty
// authorities mean the system's roots.
struct UpstreamSettings {
  std::optional<SocketAddress> dns_server;
  std::string resolver_config_path = std::string(kSystemResolverConfig);
  std::vector<CaCertificate> authorities;
};

struct ValidatedUpstream {
  WebUrl url;
  std::string host;  // without IPv6 brackets
  std::vector<SocketAddress> pinned_addresses;
  std::string endpoint_path;
};

Result<ValidatedUpstream, std::string> validate_template_url(std::string_view base_url,
                                                             std::string_view endpoint,
                                                             bool allow_private);

// The refusals the API tool words and audits its own way; every other failure is kFailed.
enum class PolicyErrorKind : std::uint8_t {
  kFailed,
  kEndpointNotAllowed,  // "endpoint not allowed by template"
  kMethodNotAllowed,    // "method not allowed by template"
};

using PolicyError = KindedError<PolicyErrorKind>;

// The template's endpoint, method and default headers; empty lists allow nothing here.
Result<void, PolicyError> check_endpoint_policy(const ApiTemplateDefinition& definition,
                                                std::string_view method, std::string_view endpoint);

bool is_safe_url_path(std::string_view path);
bool endpoint_matches(std::string_view pattern, std::string_view endpoint_path);
Result<void, std::string> add_request_head_bytes(std::uint64_t& total, std::uint64_t count);
Result<std::vector<SocketAddress>, std::string> resolve_plain_http_loopback(std::string_view host,
                                                                            std::uint16_t port);

struct UpstreamRequestOptions {
  std::uint64_t response_limit = 0;  // 1 to 16 MiB
  UpstreamSettings settings;
  RequestContext context = RequestContext::root();
  RequestTimeout timeout{30, 0};
};

struct ApiResponse {
  std::uint16_t status = 0;
  std::map<std::string, std::string> headers;  // canonical names, first value of each
  SecretBytes body;                            // at most response_limit bytes
  bool truncated = false;
};

// Headers are name to value; values may carry credentials.
using RequestHeaders = std::map<std::string, SecretString>;

// The checks of a request built from a template, then the request itself through the vetted
// outbound client, the answer bounded and its headers filtered.
Result<ApiResponse, std::string> check_api_request_policy(
    const ApiTemplateDefinition& definition, std::string_view method, std::string_view endpoint,
    std::string_view url, const RequestHeaders& headers, const SecretBytes& body,
    const UpstreamRequestOptions& options);

// The check made before an API call is put to the user: policy, URL and the host resolved to
// vetted addresses within 10 s. Nothing is sent.
Result<void, PolicyError> run_upstream_blocking(const ApiTemplateDefinition& definition,
                                                std::string_view method, std::string_view endpoint,
                                                const RequestContext& context,
                                                const UpstreamSettings& settings);

// "content-type" becomes "Content-Type": the first byte of each "-" part upper-cased when it is
// a lower-case ASCII letter.
std::string canonical_header_name(std::string_view name);

}  // namespace quillbox::mcp
