#include "mcp/api/web_url.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <vector>

#include "base/idna.hpp"
#include "base/utf8.hpp"

namespace quillbox::mcp {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Setters and the parser skip these wherever they stand.
std::string remove_tab_and_newline(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

bool is_single_dot(std::string_view s) { return s == "." || equals_ascii_ci(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ascii_ci(s, ".%2e") || equals_ascii_ci(s, "%2e.") ||
         equals_ascii_ci(s, "%2e%2e");
}

// The path state over text (already without its leading separator): segments appended to path.
void parse_path_segments(std::string_view text, std::vector<std::string>& path) {
  std::string buffer;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    bool end = i == text.size();
    char c = end ? '\0' : text[i];
    if (end || c == '/' || c == '\\') {
      if (is_double_dot(buffer)) {
        if (!path.empty()) path.pop_back();
        if (end) path.emplace_back();
      } else if (is_single_dot(buffer)) {
        if (end) path.emplace_back();
      } else {
        path.push_back(buffer);
      }
      buffer.clear();
      continue;
    }
    unsigned char b = static_cast<unsigned char>(c);
    if (url_byte_needs_encoding(b, UrlEncodeSet::kPath)) {
      buffer += '%';
      buffer += kHexDigits[b >> 4];
      buffer += kHexDigits[b & 15];
    } else {
      buffer += c;
    }
  }
}

std::string join_path(const std::vector<std::string>& path) {
  if (path.empty()) return "/";
  std::string out;
  for (const std::string& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string serialize_ipv4(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// The standard's IPv6 serialiser: lower-case hex pieces, the first longest run of two or more
// zero pieces compressed, no dotted tail.
std::string serialize_ipv6(const std::array<std::uint8_t, 16>& bytes) {
  std::array<unsigned, 8> pieces{};
  for (int i = 0; i < 8; ++i) pieces[i] = (unsigned{bytes[2 * i]} << 8) | bytes[2 * i + 1];
  int best_start = -1;
  int best_length = 1;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && pieces[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    static constexpr char kLower[] = "0123456789abcdef";
    std::string piece;
    unsigned value = pieces[i];
    do {
      piece.insert(piece.begin(), kLower[value & 15]);
      value >>= 4;
    } while (value != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// One IPv4 part: decimal, "0x" hex or leading-zero octal; none when it is no number.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = hex_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(digit);
    if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // saturate, stays invalid
  }
  return value;
}

bool ends_in_a_number(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      parts.push_back(host.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_host(std::string_view input) {
  if (input.empty()) return std::nullopt;
  if (input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    std::string inner(input.substr(1, input.size() - 2));
    std::array<std::uint8_t, 16> bytes{};
    if (inner.find('%') != std::string::npos) return std::nullopt;
    if (::inet_pton(AF_INET6, inner.c_str(), bytes.data()) != 1) return std::nullopt;
    return serialize_ipv6(bytes);
  }
  std::string decoded;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && hex_value(input[i + 1]) >= 0 &&
        hex_value(input[i + 2]) >= 0) {
      decoded += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      i += 2;
    } else {
      decoded += input[i];
    }
  }
  if (std::any_of(decoded.begin(), decoded.end(),
                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    // Only a Unicode name pays for IDNA (and for loading libidn2).
    auto converted = domain_to_ascii(decoded);
    if (!converted) return std::nullopt;
    decoded = std::move(*converted);
  }
  std::string ascii;
  for (char c : decoded) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F) return std::nullopt;
    switch (c) {
      case '#':
      case '%':
      case '/':
      case ':':
      case '<':
      case '>':
      case '?':
      case '@':
      case '[':
      case '\\':
      case ']':
      case '^':
      case '|':
        return std::nullopt;
      default:
        break;
    }
    ascii += lower(c);
  }
  if (ascii.empty()) return std::nullopt;
  if (ends_in_a_number(ascii)) {
    bool invalid = false;
    auto v4 = parse_web_ipv4(ascii, invalid);
    if (!v4) return std::nullopt;
    return serialize_ipv4(*v4);
  }
  return ascii;
}

std::uint16_t default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

}  // namespace

bool url_byte_needs_encoding(unsigned char b, UrlEncodeSet set) {
  if (b < 0x20 || b > 0x7E) return true;
  bool fragment = b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
  bool query = b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
  switch (set) {
    case UrlEncodeSet::kFragment:
      return fragment;
    case UrlEncodeSet::kSpecialQuery:
      return query || b == '\'';
    case UrlEncodeSet::kPath:
      return query || b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
    case UrlEncodeSet::kUserinfo:
      return query || b == '?' || b == '^' || b == '`' || b == '{' || b == '}' || b == '/' ||
             b == ':' || b == ';' || b == '=' || b == '@' || b == '[' || b == '\\' || b == ']' ||
             b == '|';
  }
  return true;
}

std::string url_percent_encode(std::string_view text, UrlEncodeSet set) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    if (url_byte_needs_encoding(b, set)) {
      out += '%';
      out += kHexDigits[b >> 4];
      out += kHexDigits[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::uint32_t> parse_web_ipv4(std::string_view text, bool& invalid) {
  invalid = false;
  if (text.empty() || !ends_in_a_number(text)) return std::nullopt;
  invalid = true;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  invalid = false;
  return static_cast<std::uint32_t>(address);
}

std::optional<WebUrl> parse_web_url(std::string_view raw) {
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string text = remove_tab_and_newline(raw);
  std::string_view rest = text;

  WebUrl url;
  if (rest.empty() || !is_alpha(rest.front())) return std::nullopt;
  std::size_t colon = 0;
  while (colon < rest.size() && (is_alpha(rest[colon]) || is_digit(rest[colon]) ||
                                 rest[colon] == '+' || rest[colon] == '-' || rest[colon] == '.')) {
    url.scheme += lower(rest[colon]);
    ++colon;
  }
  if (colon >= rest.size() || rest[colon] != ':') return std::nullopt;
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  rest.remove_prefix(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);

  std::size_t authority_end = rest.find_first_of("/\\?#");
  if (authority_end == std::string_view::npos) authority_end = rest.size();
  std::string_view authority = rest.substr(0, authority_end);
  rest.remove_prefix(authority_end);

  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    std::size_t split = userinfo.find(':');
    url.username = url_percent_encode(userinfo.substr(0, split), UrlEncodeSet::kUserinfo);
    if (split != std::string_view::npos) {
      url.password = url_percent_encode(userinfo.substr(split + 1), UrlEncodeSet::kUserinfo);
    }
    if (authority.empty()) return std::nullopt;
  }
  std::string_view host_text = authority;
  std::string_view port_text;
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      host_text = authority.substr(0, i);
      port_text = authority.substr(i + 1);
      break;
    }
  }
  auto host = parse_host(host_text);
  if (!host) return std::nullopt;
  url.host = *host;
  if (!port_text.empty()) {
    std::uint32_t port = 0;
    for (char c : port_text) {
      if (!is_digit(c)) return std::nullopt;
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      if (port > 65535) return std::nullopt;
    }
    if (port != default_port(url.scheme)) url.port = static_cast<std::uint16_t>(port);
  }

  std::size_t path_end = rest.find_first_of("?#");
  if (path_end == std::string_view::npos) path_end = rest.size();
  std::string_view path_text = rest.substr(0, path_end);
  rest.remove_prefix(path_end);
  std::vector<std::string> path;
  if (!path_text.empty()) path_text.remove_prefix(1);  // the separator that ended the authority
  if (path_end == 0) {
    path.emplace_back();
  } else {
    parse_path_segments(path_text, path);
  }
  url.path = join_path(path);

  if (!rest.empty() && rest.front() == '?') {
    std::size_t query_end = rest.find('#');
    if (query_end == std::string_view::npos) query_end = rest.size();
    url.query = url_percent_encode(rest.substr(1, query_end - 1), UrlEncodeSet::kSpecialQuery);
    rest.remove_prefix(query_end);
  }
  if (!rest.empty() && rest.front() == '#') {
    url.fragment = url_percent_encode(rest.substr(1), UrlEncodeSet::kFragment);
  }
  return url;
}

void WebUrl::set_path(std::string_view raw) {
  std::string text = remove_tab_and_newline(raw);
  std::string_view view = text;
  if (!view.empty() && (view.front() == '/' || view.front() == '\\')) view.remove_prefix(1);
  std::vector<std::string> segments;
  parse_path_segments(view, segments);
  path = join_path(segments);
}

void WebUrl::set_query(std::optional<std::string_view> text) {
  if (!text) {
    query.reset();
    return;
  }
  query = url_percent_encode(remove_tab_and_newline(*text), UrlEncodeSet::kSpecialQuery);
}

std::string WebUrl::serialize() const {
  std::string out = scheme + "://";
  if (has_credentials()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += '@';
  }
  out += host;
  if (port) out += ":" + std::to_string(*port);
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::uint16_t WebUrl::port_or_default() const { return port.value_or(default_port(scheme)); }

std::string WebUrl::host_unbracketed() const {
  if (host.size() >= 2 && host.front() == '[') return host.substr(1, host.size() - 2);
  return host;
}

}  // namespace quillbox::mcp
