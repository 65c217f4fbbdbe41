// URL parsing with the rules and error texts of Go's net/url (url.Parse, url.ParseQuery) and its
// host check through an IP-address parser after Go's netip.ParseAddr.
// The earlier tool parsed URLs with Go's package, so the same texts are accepted and refused and
// the same messages come out ("parse \"otpauth://a b\": invalid character \" \" in host name").
//
// Everything works on byte strings; nothing here touches the network or resolves names.
// Quoted texts in messages are written by quote_go_string (go_quote.hpp), which renders bytes
// outside valid UTF-8 as \xhh, as Go's strconv.Quote does for a byte string.
//
//   GoUrl url = TRY(parse_go_url(text));
//   auto params = parse_go_url_query(url.raw_query);
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quillbox {

// Go's url.URL, as far as parsing fills it.
struct GoUrl {
  std::string scheme;  // lower-cased; empty when the text has none
  std::string opaque;  // the rest of "scheme:rest" when rest does not start with "/"
  std::optional<std::string> username;  // unescaped; present with any user information
  std::optional<std::string> password;  // unescaped; present when the user information has ":"
  std::string host;                     // unescaped, with ":port"; an IP literal keeps its brackets
  std::string path;                     // unescaped
  std::string raw_query;                // after "?", not unescaped
  bool force_query = false;             // the text ends in a lone "?"
  std::string fragment;                 // unescaped, after "#"
};

// The escaping contexts of Go's unescape: each refuses what its part of a URL may not hold.
enum class UrlEscapeMode : std::uint8_t {
  kHost,
  kZone,
  kPath,
  kUserPassword,
  kQueryComponent,  // "+" is a space
  kFragment,
};

// url.Parse. The error is "parse {quoted url}: {reason}".
Result<GoUrl, std::string> parse_go_url(std::string_view text);

// Go's unescape: "invalid URL escape {quoted}" for a broken or (in host and zone modes) refused
// escape, "invalid character {quoted} in host name" for a byte a host may not hold.
Result<std::string, std::string> go_url_unescape(std::string_view text, UrlEscapeMode mode);

enum class IpFamily : std::uint8_t { kIPv4, kIPv6 };

// netip.ParseAddr's error: "ParseAddr({quoted in}): {message}" and " (at {quoted at})" when the
// position text is not empty.
struct AddrParseError {
  std::string input;
  std::string message;
  std::string at;

  std::string text() const;
};

// netip.ParseAddr, for its verdict and the family (zones allowed on IPv6).
Result<IpFamily, AddrParseError> parse_go_addr(std::string_view text);

// url.ParseQuery read through Values.Get: each name with its first value. Pieces holding ";" or
// with a broken escape are skipped; a query with 10000 or more "&" gives nothing.
std::map<std::string, std::string, std::less<>> parse_go_url_query(std::string_view raw_query);

}  // namespace quillbox
