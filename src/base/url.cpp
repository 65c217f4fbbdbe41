#include "base/url.hpp"

#include <algorithm>

#include "base/go_quote.hpp"

namespace quillbox {
namespace {

bool is_ascii_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
unsigned hex_value(unsigned char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// The bytes Go lets stand unescaped in a host (shouldEscape in host mode is false).
bool is_host_char(unsigned char c) {
  if (is_ascii_letter(c) || is_digit(c)) return true;
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '[':
    case ']':
    case '<':
    case '>':
    case '"':
    case '-':
    case '_':
    case '.':
    case '~':
      return true;
    default:
      return false;
  }
}

std::string escape_error(std::string_view piece) {
  return "invalid URL escape " + quote_go_string(piece);
}

bool has_control_byte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
}

bool is_valid_userinfo(std::string_view text) {
  static constexpr std::string_view kAllowed = "-._:~!$&'()*+,;=%@";
  return std::all_of(text.begin(), text.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return is_ascii_letter(b) || is_digit(b) || kAllowed.find(c) != std::string_view::npos;
  });
}

// "" or ":" followed by digits only.
bool is_valid_optional_port(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(),
                     [](char c) { return is_digit(static_cast<unsigned char>(c)); });
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

Result<std::string, std::string> parse_host(std::string_view host) {
  std::size_t open = host.rfind('[');
  if (open != std::string_view::npos) {
    if (open != 0) return unexpected(std::string("invalid IP-literal"));
    std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) return unexpected(std::string("missing ']' in host"));
    std::string_view colon_port = host.substr(close + 1);
    if (!is_valid_optional_port(colon_port))
      return unexpected("invalid port " + quote_go_string(colon_port) + " after host");
    std::string port = TRY(go_url_unescape(colon_port, UrlEscapeMode::kHost));
    std::string_view name = host.substr(1, close - 1);
    std::string address;
    std::size_t zone = name.find("%25");
    if (zone != std::string_view::npos) {
      address = TRY(go_url_unescape(name.substr(0, zone), UrlEscapeMode::kHost));
      address += TRY(go_url_unescape(name.substr(zone), UrlEscapeMode::kZone));
    } else {
      address = TRY(go_url_unescape(name, UrlEscapeMode::kHost));
    }
    auto family = parse_go_addr(address);
    if (!family) return unexpected("invalid host: " + family.error().text());
    // Only an IPv6 address may stand in brackets.
    if (*family == IpFamily::kIPv4) return unexpected(std::string("invalid IP-literal"));
    return "[" + address + "]" + port;
  }
  std::size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && !is_valid_optional_port(host.substr(colon)))
    return unexpected("invalid port " + quote_go_string(host.substr(colon)) + " after host");
  return go_url_unescape(host, UrlEscapeMode::kHost);
}

Result<void, std::string> parse_authority(std::string_view authority, GoUrl& url) {
  std::size_t at = authority.rfind('@');
  std::string_view host_text = at == std::string_view::npos ? authority : authority.substr(at + 1);
  url.host = TRY(parse_host(host_text));
  if (at == std::string_view::npos) return {};
  std::string_view userinfo = authority.substr(0, at);
  if (!is_valid_userinfo(userinfo)) return unexpected(std::string("net/url: invalid userinfo"));
  std::size_t colon = userinfo.find(':');
  url.username = TRY(go_url_unescape(userinfo.substr(0, colon), UrlEscapeMode::kUserPassword));
  if (colon != std::string_view::npos)
    url.password = TRY(go_url_unescape(userinfo.substr(colon + 1), UrlEscapeMode::kUserPassword));
  return {};
}

// Everything of url.Parse before the fragment; the error is the bare reason.
Result<GoUrl, std::string> parse_without_fragment(std::string_view text) {
  if (has_control_byte(text))
    return unexpected(std::string("net/url: invalid control character in URL"));
  GoUrl url;
  if (text == "*") {
    url.path = "*";
    return url;
  }
  std::string_view rest = text;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (is_ascii_letter(c)) continue;
    if (is_digit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return unexpected(std::string("missing protocol scheme"));
      url.scheme = to_lower_ascii(text.substr(0, i));
      rest = text.substr(i + 1);
    }
    break;
  }

  if (!rest.empty() && rest.back() == '?' && std::count(rest.begin(), rest.end(), '?') == 1) {
    url.force_query = true;
    rest.remove_suffix(1);
  } else if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
    url.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (rest.empty() || rest[0] != '/') {
    if (!url.scheme.empty()) {
      url.opaque = std::string(rest);
      return url;
    }
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos)
      return unexpected(std::string("first path segment in URL cannot contain colon"));
  }

  if ((!url.scheme.empty() || rest.substr(0, 3) != "///") && rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (std::size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    TRY(parse_authority(authority, url));
  }
  url.path = TRY(go_url_unescape(rest, UrlEscapeMode::kPath));
  return url;
}

// netip's IPv4 field parser over in[begin, end); errors name the whole input.
Result<void, AddrParseError> parse_ipv4_fields(std::string_view in, std::size_t begin,
                                               std::size_t end) {
  std::string_view s = in.substr(begin, end - begin);
  int value = 0;
  int digits = 0;
  int fields = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (is_digit(c)) {
      if (digits == 1 && value == 0)
        return unexpected(
            AddrParseError{std::string(in), "IPv4 field has octet with leading zero", ""});
      value = value * 10 + (c - '0');
      ++digits;
      if (value > 255)
        return unexpected(AddrParseError{std::string(in), "IPv4 field has value >255", ""});
    } else if (c == '.') {
      if (i == 0 || i == s.size() - 1 || s[i - 1] == '.')
        return unexpected(AddrParseError{std::string(in), "IPv4 field must have at least one digit",
                                         std::string(s.substr(i))});
      if (fields == 3)
        return unexpected(AddrParseError{std::string(in), "IPv4 address too long", ""});
      ++fields;
      value = 0;
      digits = 0;
    } else {
      return unexpected(
          AddrParseError{std::string(in), "unexpected character", std::string(s.substr(i))});
    }
  }
  if (fields < 3) return unexpected(AddrParseError{std::string(in), "IPv4 address too short", ""});
  return {};
}

Result<void, AddrParseError> parse_ipv6(std::string_view in) {
  auto fail = [&](const char* message, std::string_view at = {}) {
    return unexpected(AddrParseError{std::string(in), message, std::string(at)});
  };
  std::string_view s = in;
  std::size_t zone_size = 0;
  if (std::size_t percent = s.find('%'); percent != std::string_view::npos) {
    zone_size = s.size() - percent - 1;
    if (zone_size == 0) return fail("zone must be a non-empty string");
    s = s.substr(0, percent);
  }
  int ellipsis = -1;
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) return {};
  }
  int filled = 0;
  while (filled < 16) {
    std::size_t off = 0;
    for (; off < s.size() && is_hex(static_cast<unsigned char>(s[off])); ++off) {
      if (off > 3) return fail("each group must have 4 or less digits", s);
    }
    if (off == 0) return fail("each colon-separated field must have at least one digit", s);
    if (off < s.size() && s[off] == '.') {
      if (ellipsis < 0 && filled != 12)
        return fail("embedded IPv4 address must replace the final 2 fields of the address", s);
      if (filled + 4 > 16)
        return fail("too many hex fields to fit an embedded IPv4 at the end of the address", s);
      std::size_t end = in.size() - (zone_size > 0 ? zone_size + 1 : 0);
      TRY(parse_ipv4_fields(in, end - s.size(), end));
      s = {};
      filled += 4;
      break;
    }
    filled += 2;
    s.remove_prefix(off);
    if (s.empty()) break;
    if (s[0] != ':') return fail("unexpected character, want colon", s);
    if (s.size() == 1) return fail("colon must be followed by more characters", s);
    s.remove_prefix(1);
    if (s[0] == ':') {
      if (ellipsis >= 0) return fail("multiple :: in address", s);
      ellipsis = filled;
      s.remove_prefix(1);
      if (s.empty()) break;
    }
  }
  if (!s.empty()) return fail("trailing garbage after address", s);
  if (filled < 16) {
    if (ellipsis < 0) return fail("address string too short");
  } else if (ellipsis >= 0) {
    return fail("the :: must expand to at least one field of zeros");
  }
  return {};
}

}  // namespace

std::string AddrParseError::text() const {
  std::string out = "ParseAddr(" + quote_go_string(input) + "): " + message;
  if (!at.empty()) out += " (at " + quote_go_string(at) + ")";
  return out;
}

Result<std::string, std::string> go_url_unescape(std::string_view text, UrlEscapeMode mode) {
  bool host_like = mode == UrlEscapeMode::kHost || mode == UrlEscapeMode::kZone;
  std::size_t escapes = 0;
  bool has_plus = false;
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      ++escapes;
      if (i + 2 >= text.size() || !is_hex(static_cast<unsigned char>(text[i + 1])) ||
          !is_hex(static_cast<unsigned char>(text[i + 2])))
        return unexpected(escape_error(text.substr(i, 3)));
      std::string_view escape = text.substr(i, 3);
      unsigned value = hex_value(static_cast<unsigned char>(text[i + 1])) << 4 |
                       hex_value(static_cast<unsigned char>(text[i + 2]));
      // A host may escape only non-ASCII bytes; a zone may escape anything a host may hold.
      if (mode == UrlEscapeMode::kHost && value < 0x80 && escape != "%25")
        return unexpected(escape_error(escape));
      if (mode == UrlEscapeMode::kZone && escape != "%25" && value != ' ' &&
          !is_host_char(static_cast<unsigned char>(value)))
        return unexpected(escape_error(escape));
      i += 3;
      continue;
    }
    if (c == '+') {
      has_plus = mode == UrlEscapeMode::kQueryComponent;
    } else if (host_like && c < 0x80 && !is_host_char(c)) {
      return unexpected("invalid character " + quote_go_string(text.substr(i, 1)) +
                        " in host name");
    }
    ++i;
  }
  if (escapes == 0 && !has_plus) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(text[i + 1])) << 4 |
                                      hex_value(static_cast<unsigned char>(text[i + 2]))));
      i += 2;
    } else if (c == '+' && mode == UrlEscapeMode::kQueryComponent) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Result<GoUrl, std::string> parse_go_url(std::string_view text) {
  std::size_t hash = text.find('#');
  std::string_view before = text.substr(0, hash);
  auto url = parse_without_fragment(before);
  if (!url) return unexpected("parse " + quote_go_string(before) + ": " + url.error());
  if (hash != std::string_view::npos && hash + 1 < text.size()) {
    auto fragment = go_url_unescape(text.substr(hash + 1), UrlEscapeMode::kFragment);
    if (!fragment) return unexpected("parse " + quote_go_string(text) + ": " + fragment.error());
    url->fragment = std::move(*fragment);
  }
  return url;
}

Result<IpFamily, AddrParseError> parse_go_addr(std::string_view text) {
  for (char c : text) {
    if (c == '.') {
      TRY(parse_ipv4_fields(text, 0, text.size()));
      return IpFamily::kIPv4;
    }
    if (c == ':') {
      TRY(parse_ipv6(text));
      return IpFamily::kIPv6;
    }
    if (c == '%') return unexpected(AddrParseError{std::string(text), "missing IPv6 address", ""});
  }
  return unexpected(AddrParseError{std::string(text), "unable to parse IP", ""});
}

std::map<std::string, std::string, std::less<>> parse_go_url_query(std::string_view raw_query) {
  std::map<std::string, std::string, std::less<>> params;
  // Go refuses a query of that many pieces outright, and Query() then reads as empty.
  if (std::count(raw_query.begin(), raw_query.end(), '&') >= 10000) return params;
  std::string_view rest = raw_query;
  while (!rest.empty()) {
    std::size_t amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    if (piece.empty() || piece.find(';') != std::string_view::npos) continue;
    std::size_t eq = piece.find('=');
    auto name = go_url_unescape(piece.substr(0, eq), UrlEscapeMode::kQueryComponent);
    if (!name) continue;
    auto value =
        go_url_unescape(eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1),
                        UrlEscapeMode::kQueryComponent);
    if (!value) continue;
    params.try_emplace(std::move(*name), std::move(*value));
  }
  return params;
}

}  // namespace quillbox
