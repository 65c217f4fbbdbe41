// URLs of outbound API requests as the WHATWG URL standard reads and writes them, for the two
// schemes such requests may use ("http" and "https"). API templates, the URL builder and the
// masking of secrets placed into URLs depend on exactly what a browser-grade parser does: host
// lower-casing and IPv4 forms, dot segments, default ports dropped, and which bytes the path and
// query setters percent-encode. base/url is Go's url.Parse and reads differently on all of these.
//
// A host in Unicode is read in its IDNA ASCII form ("https://bücher.example/" has the host
// "xn--bcher-kva.example"), so every comparison and connection sees the name DNS knows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillbox::mcp {

struct WebUrl {
  std::string scheme;    // "http" or "https"
  std::string username;  // percent-encoded as serialised
  std::string password;
  std::string host;                   // serialised: a lower-case name, dotted IPv4, or "[v6]"
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::string path;                   // serialised, beginning with "/"
  std::optional<std::string> query;   // without "?"
  std::optional<std::string> fragment;

  std::string serialize() const;
  // The port, or 80/443.
  std::uint16_t port_or_default() const;
  // The host without the brackets of an IPv6 literal.
  std::string host_unbracketed() const;
  bool has_credentials() const { return !username.empty() || !password.empty(); }

  // The pathname setter: the whole path replaced, encoded with the path set, dot segments
  // resolved, a backslash read as "/".
  void set_path(std::string_view text);
  // The query replaced by text (encoded with the special-query set; a leading "?" is not
  // stripped); none removes the query.
  void set_query(std::optional<std::string_view> text);
};

// An absolute "http" or "https" URL; none for any failure (other schemes included).
std::optional<WebUrl> parse_web_url(std::string_view text);

// The WHATWG IPv4 parser (decimal, octal and hex parts, 1 to 4 of them) on a host text; none when
// the text is not an IPv4 address. Sets invalid when the text ends in a number but is no valid
// address (such a host fails the URL).
std::optional<std::uint32_t> parse_web_ipv4(std::string_view text, bool& invalid);

// Percent-encoding sets of the standard, as predicates on a byte.
enum class UrlEncodeSet : std::uint8_t { kPath, kSpecialQuery, kFragment, kUserinfo };
bool url_byte_needs_encoding(unsigned char byte, UrlEncodeSet set);
// Every byte of text in the set written as "%XX" (upper-case digits).
std::string url_percent_encode(std::string_view text, UrlEncodeSet set);

}  // namespace quillbox::mcp
