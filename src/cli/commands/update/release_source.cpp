#include "cli/commands/update/release_source.hpp"


namespace quillbox::cli {
namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ends_with_label(std::string_view host, std::string_view domain) {
  return host.size() > domain.size() + 1 && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

bool is_loopback_name(std::string_view host) {
  if (host == "::1") return true;
  // 127.0.0.0/8, written as a dotted quad.
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

ReleaseSource source_at(std::string_view authority, std::string_view site, std::string_view api,
                        std::string_view user_content, bool api_path_prefix) {
  ReleaseSource s;
  std::string repo = std::string(kRepositoryOwner) + "/" + std::string(kRepositoryName);
  s.latest_release_url = "https://" + std::string(api_path_prefix ? authority : api) + "/repos/" +
                         repo + "/releases/latest";
  s.download_base = "https://" + std::string(authority) + "/" + repo + "/releases/download";
  s.site_domain = std::string(site);
  s.api_host = std::string(api);
  s.user_content_domain = std::string(user_content);
  s.authority = std::string(authority);
  return s;
}

}  // namespace

std::string host_without_port(std::string_view authority) {
  if (authority.starts_with("[")) {
    std::size_t close = authority.find(']');
    return std::string(authority.substr(1, close == std::string_view::npos ? authority.npos
                                                                            : close - 1));
  }
  std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(':') == colon) {
    return std::string(authority.substr(0, colon));
  }
  return std::string(authority);
}

Result<ReleaseSource, std::string> release_source(const Environment& env) {
  std::optional<std::string> server = env.get(kUpdateServerVariable);
  if (!server || server->empty()) {
    return source_at("github.com", "github.com", "api.github.com", "githubusercontent.com", false);
  }
  std::string host = host_without_port(*server);
  bool plain = server->find_first_of("/?#@ \t") == std::string::npos;
  if (!plain || !is_loopback_name(lower_ascii(host))) {
    return unexpected(std::string(kUpdateServerVariable) +
                      " must be a loopback address and port (for example 127.0.0.1:8443)");
  }
  std::string lowered = lower_ascii(host);
  return source_at(*server, lowered, lowered, "usercontent." + lowered, true);
}

bool is_release_host(const ReleaseSource& source, std::string_view host) {
  std::string h = lower_ascii(host);
  return h == source.site_domain || h == source.api_host || ends_with_label(h, source.site_domain) ||
         ends_with_label(h, source.user_content_domain);
}

bool is_update_check_host(const ReleaseSource& source, std::string_view host) {
  std::string h = lower_ascii(host);
  return h == source.site_domain || ends_with_label(h, source.site_domain) ||
         ends_with_label(h, source.user_content_domain);
}

}  // namespace quillbox::cli
