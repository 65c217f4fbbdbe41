#include "sync/git/remote_url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillbox::sync {
namespace {

TEST(RemoteUrl, PasswordsAreFoundAndMasked) {
  struct Case {
    const char* name;
    const char* url;
    std::optional<std::string> host;  // of a URL that stores a password
    const char* shown;
  };
  const Case cases[] = {
      {"https with password", "https://alice:s3cret@example.com:8443/v.git", "example.com:8443",
       "https://alice:***@example.com:8443/v.git"},
      {"user only", "https://alice@example.com/v.git", std::nullopt,
       "https://alice@example.com/v.git"},
      {"ssh with port", "ssh://git@example.com:2222/v.git", std::nullopt,
       "ssh://git@example.com:2222/v.git"},
      {"empty password", "https://alice:@example.com/v", "example.com",
       "https://alice:***@example.com/v"},
      {"encoded colon", "https://alice%3Asecret@example.com/v", "example.com",
       "https://alice:***@example.com/v"},
      {"encoded colon before colon", "https://a%3ab:c@h/v", "h", "https://a:***@h/v"},
      {"last at ends userinfo", "https://a@b:pw@host/v", "host", "https://a@b:***@host/v"},
      {"scheme starts with digit", "1https://a:b@host/v", std::nullopt, "1https://a:b@host/v"},
      {"scp style", "git@example.com:vault.git", std::nullopt, "git@example.com:vault.git"},
      {"at after path", "https://host/a:b@c", std::nullopt, "https://host/a:b@c"},
      {"empty host", "https://a:b@/v", "", "https://a:***@/v"},
      {"query ends authority", "https://h?x=a:b@c", std::nullopt, "https://h?x=a:b@c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(remote_url_password_host(c.url), c.host) << c.name;
    EXPECT_EQ(redact_remote_url(c.url), c.shown) << c.name;
    EXPECT_EQ(refuse_remote_url_password(c.url).has_value(), c.host.has_value()) << c.name;
  }
}

TEST(RemoteUrl, RefusalNamesTheHostOrNone) {
  EXPECT_EQ(refuse_remote_url_password("https://a:b@h:1/x"),
            "the remote URL stores a password in its userinfo (host h:1); remove it with 'git "
            "remote set-url' and use an SSH key or the git credential helper");
  EXPECT_NE(refuse_remote_url_password("https://a:b@/x")->find("(host <none>)"), std::string::npos);
}

TEST(RemoteUrl, UrlsInsideMessagesLoseTheirPasswords) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"fatal: unable to access 'https://bob:hunter2@example.com/v.git/': refused",
       "fatal: unable to access 'https://bob:***@example.com/v.git/': refused"},
      {"to 'https://bob:hunter2@example.com'", "to 'https://bob:***@example.com'"},
      {"a https://x:1@h/ and ssh://y:2@k done", "a https://x:***@h/ and ssh://y:***@k done"},
      {"https://bob@example.com/v kept", "https://bob@example.com/v kept"},
      {"no url at all: a:b@c", "no url at all: a:b@c"},
      {"://a:b@c", "://a:b@c"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_urls_in_text(c.text), c.expected) << c.text;
}

TEST(RemoteUrl, PairingOriginChecks) {
  const std::string token = "tok3n";
  EXPECT_TRUE(check_pairing_origin_url("ssh://git@host/v.git", token).has_value());
  auto password = check_pairing_origin_url("https://u:tok3n@tok3n.example/v", token);
  ASSERT_FALSE(password.has_value());
  EXPECT_EQ(password.error().find(token), std::string::npos) << password.error();
  EXPECT_NE(password.error().find("(host [redacted].example)"), std::string::npos);
  EXPECT_EQ(check_pairing_origin_url("ssh://host/tok3n.git", token).error(),
            "the pairing token must not be part of the remote URL");
  EXPECT_EQ(check_pairing_origin_url("ssh://host/v.git\n", token).error(),
            "invalid Git pairing origin");
}

}  // namespace
}  // namespace quillbox::sync
