// Where releases come from: the release API's latest-release endpoint, the download base of the
// release files, the code host's domains that redirects and asset URLs must stay on, and the
// signing identity that the release workflow's certificate carries.
//
// QUILLBOX_UPDATE_SERVER ("127.0.0.1:port") points all of it at a release server on this machine,
// for tests and mirrors on loopback; anything but a loopback address is refused, so the variable can never
// send the program to fetch its replacement from elsewhere on the network.
#pragma once

#include <string>
#include <string_view>

#include "base/environment.hpp"
#include "base/result.hpp"

namespace quillbox::cli {

inline constexpr std::string_view kRepositoryOwner = "orvanel";
inline constexpr std::string_view kRepositoryName = "orvanel-vault";
inline constexpr std::string_view kUpdateServerVariable = "QUILLBOX_UPDATE_SERVER";

// The build's words in release asset names.
inline constexpr std::string_view kReleaseOs = "linux";
#if defined(__aarch64__)
inline constexpr std::string_view kReleaseArch = "arm64";
#elif defined(__x86_64__)
inline constexpr std::string_view kReleaseArch = "amd64";
#else
inline constexpr std::string_view kReleaseArch = "unknown";
#endif

inline constexpr std::string_view kCosignInstallDocs =
    "https://docs.sigstore.dev/cosign/system_config/installation/";
inline constexpr std::string_view kCertificateIdentityRegexp =
    "^https://github\\.com/orvanel/orvanel-vault/\\.github/workflows/release\\.yml@refs/tags/v";
inline constexpr std::string_view kCertificateOidcIssuer =
    "https://token.actions.githubusercontent.com";

struct ReleaseSource {
  std::string latest_release_url;  // the release API's answer for the latest release
  std::string download_base;       // "<base>/v<version>/<file>" is a release file
  std::string site_domain;         // the code host's web domain
  std::string api_host;
  std::string user_content_domain;
  std::string authority;           // what the URLs above hold after "https://" (host[:port])
};

// The code host, or the loopback server QUILLBOX_UPDATE_SERVER names. A value that is not a
// loopback "host:port" is an error naming the variable.
Result<ReleaseSource, std::string> release_source(const Environment& env = process_environment());

// The host lower-cased in ASCII is the site domain or the API host, or ends with "." and the site
// domain or with "." and the user-content domain.
bool is_release_host(const ReleaseSource& source, std::string_view host);

// The host lower-cased is the site domain, or ends with "." and it, or with "." and the
// user-content domain: where the release API may redirect to.
bool is_update_check_host(const ReleaseSource& source, std::string_view host);

// The host of a URL's authority without its port or IPv6 brackets.
std::string host_without_port(std::string_view authority);

}  // namespace quillbox::cli
