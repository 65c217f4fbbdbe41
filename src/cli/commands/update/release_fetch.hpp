// GET requests to the release service: HTTPS only, the peer verified against the system's roots
// (SSL_CERT_FILE and SSL_CERT_DIR override them), redirects followed by the caller's rule within
// one total time-out for the whole chain, and the final answer's body streamed to the caller.
// Proxy variables are not used: the release host is reached directly.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "cli/commands/update/release_source.hpp"
#include "mcp/http/upstream.hpp"

namespace quillbox::cli {

inline constexpr std::size_t kMaxRedirectChain = 10;

// Decides whether a redirect is followed: the target URL and the URLs requested so far (the
// first included); an error text stops the request.
using RedirectRule =
    std::function<Result<void, std::string>(std::string_view next, const std::vector<std::string>& via)>;

struct ReleaseFetch {
  std::chrono::nanoseconds timeout{std::chrono::seconds(3)};  // the whole chain
  RedirectRule redirect;
  std::vector<std::pair<std::string, std::string>> headers;
  std::uint64_t body_limit = 1048576;  // the sink sees at most this + 1 bytes
};

struct FetchFailure {
  enum class Kind : std::uint8_t {
    kRedirect,     // the rule refused; text is its error
    kTimedOut,     // the total time-out passed
    kCertificate,  // the peer's certificate did not verify; text says why
    kSink,         // the body sink refused; text is its error
    kOther,        // text says what
  };
  Kind kind = Kind::kOther;
  std::string text;
};

// The final answer's head; its body went to the sink that on_head returned (none: not read).
Result<mcp::UpstreamHead, FetchFailure> fetch_release_url(
    const ReleaseFetch& fetch, std::string_view url,
    const std::function<std::optional<mcp::UpstreamBodySink>(const mcp::UpstreamHead&)>& on_head);

// A redirect target resolved against the URL that answered with it.
std::string resolve_redirect(std::string_view base, std::string_view location);

// The first value of a header, names compared without case.
std::optional<std::string_view> find_header(const mcp::UpstreamHead& head, std::string_view name);

}  // namespace quillbox::cli
