#include "mcp/http/target.hpp"

#include <vector>

#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "mcp/http/http_text.hpp"
#include "mcp/http/socket.hpp"

namespace quillbox::mcp {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  while (true) {
    std::size_t at = text.find(separator);
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

bool is_location_safe(unsigned char c) {
  bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return alnum ||
         std::string_view("$&+,-./:;=@_~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string escape_location(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (is_location_safe(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

std::string clean_path(std::string_view raw) {
  std::vector<std::string_view> kept;
  for (std::string_view segment : split(raw, '/')) {
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(segment);
  }
  std::string out;
  for (std::string_view segment : kept) {
    out += '/';
    out += segment;
  }
  if (out.empty()) out = "/";
  if (raw.ends_with('/') && out != "/") out += '/';
  return out;
}

bool is_valid_host_name(std::string_view host) {
  if (host.size() > 253) return false;
  for (std::string_view label : split(host, '.')) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (char c : label) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
  }
  return true;
}

// The scheme before "://" and the authority after it; none without "://".
std::optional<std::pair<std::string_view, std::string_view>> split_origin(std::string_view origin) {
  std::size_t at = origin.find("://");
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair(origin.substr(0, at), origin.substr(at + 3));
}

}  // namespace

std::optional<std::string> percent_decode_path(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      bytes += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex_value(text[i + 1]);
    int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes += static_cast<char>(hi << 4 | lo);
    i += 2;
  }
  return utf8_lossy(bytes);
}

TargetOutcome normalize_request_target(std::string_view target) {
  std::size_t question = target.find('?');
  std::string_view path = target.substr(0, question);
  std::string query_part;
  if (question != std::string_view::npos) query_part = std::string(target.substr(question));

  if (!percent_decode_path(path)) return TargetInvalid{};
  std::string cleaned = clean_path(path);
  if (cleaned != path) return TargetRedirect{escape_location(cleaned) + query_part};

  std::string route;
  std::vector<std::string_view> segments = split(path, '/');
  for (std::size_t i = 1; i < segments.size(); ++i) {
    std::optional<std::string> decoded = percent_decode_path(segments[i]);
    if (!decoded) return TargetInvalid{};
    if (decoded->find_first_of("%/?") != std::string::npos) {
      return TargetRoute{std::string(kUnroutableTarget)};
    }
    route += '/';
    route += *decoded;
  }
  if (route.empty()) route = "/";
  return TargetRoute{route + query_part};
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<Authority> parse_authority(std::string_view text, std::uint16_t default_port) {
  if (text.empty()) return std::nullopt;
  for (unsigned char c : text) {
    if (c < 0x21 || c > 0x7e) return std::nullopt;
    if (std::string_view("#%/?@\\").find(static_cast<char>(c)) != std::string_view::npos) {
      return std::nullopt;
    }
  }
  Authority out;
  out.port = default_port;
  if (text.front() == '[') {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::optional<IpAddress> ip = IpAddress::parse(text.substr(1, close - 1));
    if (!ip || !ip->v6) return std::nullopt;
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      std::optional<std::uint16_t> port = parse_port(rest.substr(1));
      if (!port) return std::nullopt;
      out.port = *port;
    }
    out.host = ip->text();
    return out;
  }
  std::size_t colon = text.find(':');
  std::string_view host = text.substr(0, colon);
  if (colon != std::string_view::npos) {
    std::string_view port_text = text.substr(colon + 1);
    if (port_text.find(':') != std::string_view::npos) return std::nullopt;
    std::optional<std::uint16_t> port = parse_port(port_text);
    if (!port) return std::nullopt;
    out.port = *port;
  }
  if (host.size() <= 15) {
    if (std::optional<IpAddress> ip = IpAddress::parse(host); ip && !ip->v6) {
      out.host = ip->text();
      return out;
    }
  }
  out.host = ascii_lowercase(host);
  if (!is_valid_host_name(out.host)) return std::nullopt;
  return out;
}

bool authority_equals(const Authority& a, const Authority& b) {
  return a.host == b.host && a.port == b.port;
}

bool is_loopback_host(std::string_view host) {
  if (equals_ignore_ascii_case(host, "localhost")) return true;
  std::optional<IpAddress> ip = IpAddress::parse(host);
  if (!ip) return false;
  if (std::optional<IpAddress> v4 = ip->mapped_v4()) return v4->bytes[0] == 127;
  return is_loopback_ip(*ip);
}

bool origin_allowed(std::string_view origin, std::string_view host, bool tls) {
  origin = trim_unicode_space(origin);
  if (tls) {
    std::optional<Authority> own = parse_authority(host, 443);
    if (origin.empty()) return own.has_value();
    auto parts = split_origin(origin);
    if (!parts || parts->first != "https" || !own) return false;
    std::optional<Authority> theirs = parse_authority(parts->second, 443);
    return theirs && authority_equals(*theirs, *own);
  }
  std::optional<Authority> own = parse_authority(host, 80);
  if (!own || !is_loopback_host(own->host)) return false;
  if (origin.empty()) return true;
  auto parts = split_origin(origin);
  if (!parts) return false;
  std::uint16_t default_port = 0;
  if (equals_ignore_ascii_case(parts->first, "http")) {
    default_port = 80;
  } else if (equals_ignore_ascii_case(parts->first, "https")) {
    default_port = 443;
  } else {
    return false;
  }
  std::optional<Authority> theirs = parse_authority(parts->second, default_port);
  return theirs && is_loopback_host(theirs->host);
}

}  // namespace quillbox::mcp
