// Remote URLs that carry a password in their userinfo ("https://user:secret@host/repo").
//
// The system never works with such a password: the remote commands and the push guard refuse
// the URL, and wherever a URL is shown (a remote's URL, git's own error text) the password is
// masked. This is not a general URL parser: it only finds the userinfo of "scheme://" URLs and
// leaves scp-style remotes ("user@host:path", which carry no password) alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quillbox::sync {

// A URL cut around its userinfo: prefix (scheme and "://"), the userinfo (the authority before
// its last "@") and the rest (from after that "@" to the end).
struct UrlUserinfo {
  std::string_view prefix;
  std::string_view userinfo;
  std::string_view rest;
};

// Nothing when the URL is not "scheme://..." with a valid scheme or its authority (up to the
// first "#", "/" or "?") has no "@".
std::optional<UrlUserinfo> split_url_userinfo(std::string_view url);

struct UserinfoPassword {
  std::string_view user;
  std::string_view password;  // may be empty: "user:" still stores a password
};

// Split at the first ":" or percent-encoded colon, whichever comes first; nothing without one.
std::optional<UserinfoPassword> split_userinfo_password(std::string_view userinfo);

// The host (with its port) of a URL whose userinfo holds a password, possibly empty; nothing
// when the URL holds no password.
std::optional<std::string> remote_url_password_host(std::string_view url);

// The refusal text for a URL that stores a password, naming its host ("<none>" when empty);
// nothing for any other URL.
std::optional<std::string> refuse_remote_url_password(std::string_view url);

// The URL for display: the password replaced by "***" (user and rest kept); any other URL as
// it is.
std::string redact_remote_url(std::string_view url);

// Every "scheme://" URL inside a text (git's messages quote the remote's URL) with its password
// replaced as redact_remote_url does. An authority ends at "#", "/", "?", white space or the
// end of the text.
std::string redact_urls_in_text(std::string_view text);

// The origin of a device pairing: refused when it stores a password (the token masked as
// "[redacted]" in the text), holds the pairing token, or holds a line break.
Result<void, std::string> check_pairing_origin_url(std::string_view url, std::string_view token);

}  // namespace quillbox::sync
