#include "cli/commands/update/release_fetch.hpp"

#include "base/url.hpp"
#include "mcp/http/http_text.hpp"
#include "mcp/server/request_context.hpp"

namespace quillbox::cli {
namespace {

bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// "https://host[:port]" of a URL, and the rest from its path on.
std::pair<std::string_view, std::string_view> split_origin(std::string_view url) {
  std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {std::string_view(), url};
  std::size_t path = url.find_first_of("/?#", scheme + 3);
  if (path == std::string_view::npos) return {url, std::string_view()};
  return {url.substr(0, path), url.substr(path)};
}

mcp::RequestTimeout as_request_timeout(std::chrono::nanoseconds limit) {
  auto count = static_cast<std::uint64_t>(std::max<std::chrono::nanoseconds::rep>(limit.count(), 0));
  return mcp::RequestTimeout{count / 1'000'000'000, static_cast<std::uint32_t>(count % 1'000'000'000)};
}

}  // namespace

std::optional<std::string_view> find_header(const mcp::UpstreamHead& head, std::string_view name) {
  for (const auto& [n, v] : head.headers) {
    if (mcp::equals_ignore_ascii_case(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

std::string resolve_redirect(std::string_view base, std::string_view location) {
  if (location.find("://") != std::string_view::npos) return std::string(location);
  auto [origin, path] = split_origin(base);
  if (location.starts_with("//")) {
    std::size_t colon = base.find(':');
    return std::string(base.substr(0, colon + 1)) + std::string(location);
  }
  if (location.starts_with("/")) return std::string(origin) + std::string(location);
  // Relative to the directory of the current path.
  std::string_view dir = path.substr(0, path.find_first_of("?#"));
  dir = dir.substr(0, dir.rfind('/') + 1);
  if (dir.empty()) dir = "/";
  return std::string(origin) + std::string(dir) + std::string(location);
}

Result<mcp::UpstreamHead, FetchFailure> fetch_release_url(
    const ReleaseFetch& fetch, std::string_view first_url,
    const std::function<std::optional<mcp::UpstreamBodySink>(const mcp::UpstreamHead&)>& on_head) {
  using Kind = FetchFailure::Kind;
  mcp::RequestContext chain = mcp::derive_request_deadline(mcp::RequestContext::root(),
                                                 as_request_timeout(fetch.timeout));
  std::vector<std::string> via;
  std::string url(first_url);
  for (;;) {
    auto parsed = parse_go_url(url);
    if (!parsed) return unexpected(FetchFailure{Kind::kOther, parsed.error()});
    if (parsed->scheme != "https" || parsed->host.empty()) {
      return unexpected(FetchFailure{Kind::kOther, "unsupported protocol scheme in " + url});
    }
    mcp::UpstreamRequest request;
    request.method = "GET";
    request.url = url;
    request.host = host_without_port(parsed->host);
    for (const auto& [name, value] : fetch.headers) {
      request.headers.emplace_back(name, SecretString(std::string_view(value)));
    }
    // The release host is chosen by the program, not by outside input: no address is off limits.
    request.allow_private = true;
    request.timeout = fetch.timeout;
    request.response_limit = fetch.body_limit;
    request.context = chain;
    via.push_back(url);
    std::optional<std::string> next;
    auto head = mcp::stream_upstream_request(
        request, [&](const mcp::UpstreamHead& h) -> std::optional<mcp::UpstreamBodySink> {
          if (auto location = find_header(h, "location"); is_redirect(h.status) && location) {
            next = resolve_redirect(url, *location);
            return std::nullopt;
          }
          return on_head(h);
        });
    if (!head) {
      switch (head.error().kind) {
        case mcp::UpstreamFailure::Kind::kTimedOut:
          return unexpected(FetchFailure{Kind::kTimedOut, "request timed out"});
        case mcp::UpstreamFailure::Kind::kCertificate:
          return unexpected(FetchFailure{Kind::kCertificate, head.error().text});
        case mcp::UpstreamFailure::Kind::kSink:
          return unexpected(FetchFailure{Kind::kSink, head.error().text});
        default:
          return unexpected(FetchFailure{Kind::kOther, head.error().text});
      }
    }
    if (!next) return *std::move(head);
    if (auto allowed = fetch.redirect(*next, via); !allowed) {
      return unexpected(FetchFailure{Kind::kRedirect, std::move(allowed).error()});
    }
    url = std::move(*next);
  }
}

}  // namespace quillbox::cli
