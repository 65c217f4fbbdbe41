#include "sync/git/remote_url.hpp"

#include <cctype>

namespace quillbox::sync {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_scheme_char(char c) {
  return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool valid_scheme(std::string_view scheme) {
  if (scheme.empty() || !is_ascii_letter(scheme.front())) return false;
  for (char c : scheme) {
    if (!is_scheme_char(c)) return false;
  }
  return true;
}

// The first "%3a" in either letter case.
std::size_t find_encoded_colon(std::string_view text) {
  for (std::size_t i = 0; i + 3 <= text.size(); ++i) {
    if (text[i] == '%' && text[i + 1] == '3' && (text[i + 2] == 'a' || text[i + 2] == 'A')) {
      return i;
    }
  }
  return std::string_view::npos;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

}  // namespace

std::optional<UrlUserinfo> split_url_userinfo(std::string_view url) {
  std::size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  if (!valid_scheme(url.substr(0, sep))) return std::nullopt;
  std::size_t start = sep + 3;
  std::size_t end = url.find_first_of("#/?", start);
  if (end == std::string_view::npos) end = url.size();
  std::string_view authority = url.substr(start, end - start);
  std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  return UrlUserinfo{url.substr(0, start), authority.substr(0, at), url.substr(start + at + 1)};
}

std::optional<UserinfoPassword> split_userinfo_password(std::string_view userinfo) {
  std::size_t colon = userinfo.find(':');
  std::size_t encoded = find_encoded_colon(userinfo);
  if (encoded != std::string_view::npos && (colon == std::string_view::npos || encoded < colon)) {
    return UserinfoPassword{userinfo.substr(0, encoded), userinfo.substr(encoded + 3)};
  }
  if (colon == std::string_view::npos) return std::nullopt;
  return UserinfoPassword{userinfo.substr(0, colon), userinfo.substr(colon + 1)};
}

std::optional<std::string> remote_url_password_host(std::string_view url) {
  auto parts = split_url_userinfo(url);
  if (!parts || !split_userinfo_password(parts->userinfo)) return std::nullopt;
  std::size_t end = parts->rest.find_first_of("#/?");
  return std::string(parts->rest.substr(0, end));
}

std::optional<std::string> refuse_remote_url_password(std::string_view url) {
  auto host = remote_url_password_host(url);
  if (!host) return std::nullopt;
  return "the remote URL stores a password in its userinfo (host " +
         (host->empty() ? std::string("<none>") : *host) +
         "); remove it with 'git remote set-url' and use an SSH key or the git credential "
         "helper";
}

std::string redact_remote_url(std::string_view url) {
  auto parts = split_url_userinfo(url);
  if (!parts) return std::string(url);
  auto split = split_userinfo_password(parts->userinfo);
  if (!split) return std::string(url);
  return std::string(parts->prefix) + std::string(split->user) + ":***@" + std::string(parts->rest);
}

std::string redact_urls_in_text(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  std::size_t search = 0;
  while (true) {
    std::size_t sep = text.find("://", search);
    if (sep == std::string_view::npos) break;
    search = sep + 3;
    std::size_t scheme = sep;
    while (scheme > 0 && is_scheme_char(text[scheme - 1])) --scheme;
    while (scheme < sep && !is_ascii_letter(text[scheme])) ++scheme;
    if (scheme == sep || scheme < copied) continue;
    std::size_t start = sep + 3;
    std::size_t end = start;
    while (end < text.size() && std::string_view("#/?").find(text[end]) == std::string_view::npos &&
           !std::isspace(static_cast<unsigned char>(text[end]))) {
      ++end;
    }
    std::string_view authority = text.substr(start, end - start);
    std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) continue;
    auto split = split_userinfo_password(authority.substr(0, at));
    if (!split) continue;
    out.append(text.substr(copied, start - copied));
    out.append(split->user);
    out.append(":***");
    copied = start + at;
    search = end;
  }
  out.append(text.substr(copied));
  return out;
}

Result<void, std::string> check_pairing_origin_url(std::string_view url, std::string_view token) {
  if (auto refusal = refuse_remote_url_password(url)) {
    return unexpected(replace_all(std::move(*refusal), token, "[redacted]"));
  }
  if (!token.empty() && url.find(token) != std::string_view::npos) {
    return unexpected(std::string("the pairing token must not be part of the remote URL"));
  }
  if (url.find_first_of("\r\n") != std::string_view::npos) {
    return unexpected(std::string("invalid Git pairing origin"));
  }
  return {};
}

}  // namespace quillbox::sync
