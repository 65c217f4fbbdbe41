// The URL model of outbound API requests: what parses, how it is written back, the setters.
#include "mcp/api/web_url.hpp"

#include <gtest/gtest.h>

namespace quillbox::mcp {
namespace {

TEST(WebUrl, ParsesAndSerialises) {
  struct Case {
    std::string_view input;
    std::string_view serialised;  // empty: does not parse
  };
  const Case cases[] = {
      {"https://API.Example.com/v1/x?q=1#f", "https://api.example.com/v1/x?q=1#f"},
      {"HTTPS://h:443/a", "https://h/a"},
      {"http://h:80", "http://h/"},
      {"http://h:8080/", "http://h:8080/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://[0:0:0:0:0:ffff:c0a8:101]/", "http://[::ffff:c0a8:101]/"},
      {"http://[::1]:9/", "http://[::1]:9/"},
      {"http://h/a/./b/../c", "http://h/a/c"},
      {"http://h/a/%2e%2E/c", "http://h/c"},
      {"http://h/a b?c d'#e f", "http://h/a%20b?c%20d%27#e%20f"},
      {"http://h\\a\\b", "http://h/a/b"},
      {"http:h/x", "http://h/x"},
      {"  http://h/\tx\n ", "http://h/x"},
      {"http://u:p@h/", "http://u:p@h/"},
      {"http://h/é", "http://h/%C3%A9"},
      {"ftp://h/", ""},
      {"http://", ""},
      {"http://h:65536/", ""},
      {"http://h:8x/", ""},
      {"http://a b/", ""},
      {"http://1.2.3.256/", ""},
      // Unicode hosts in their IDNA form, mapped before the IPv4 test as the standard asks.
      {"https://b\xC3\xBC" "cher.example/x", "https://xn--bcher-kva.example/x"},
      {"https://B%C3%9Ccher.Example/", "https://xn--bcher-kva.example/"},
      {"http://\xEF\xBD\x82\xC3\xBC" "cher\xE3\x80\x82" "example/", "http://xn--bcher-kva.example/"},
      {"http://fa\xC3\x9F.de/", "http://xn--fa-hia.de/"},
      {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1/", "http://127.0.0.1/"},
      {"http://\xFF.example/", ""},
      {"http://a\xE2\x80\x8D" "b.example/", ""},
      {"http://b\xC3\xBC" "cher\xE2\x81\x84x/", ""},
      {"http://[::1/", ""},
      {"http://u@/", ""},
  };
  for (const Case& c : cases) {
    auto url = parse_web_url(c.input);
    if (c.serialised.empty()) {
      EXPECT_FALSE(url) << c.input;
      continue;
    }
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->serialize(), c.serialised) << c.input;
  }
}

TEST(WebUrl, SettersEncodeAsTheStandardSays) {
  WebUrl url = *parse_web_url("https://h/x?y");
  url.set_path("/a b?c#d/./e");
  EXPECT_EQ(url.path, "/a%20b%3Fc%23d/e");
  url.set_path("no-slash\\sub");
  EXPECT_EQ(url.path, "/no-slash/sub");
  url.set_query("a b&c='x'#");
  EXPECT_EQ(url.query, "a%20b&c=%27x%27%23");
  url.set_query(std::string_view());
  EXPECT_EQ(url.serialize(), "https://h/no-slash/sub?");
  url.set_query(std::nullopt);
  EXPECT_EQ(url.serialize(), "https://h/no-slash/sub");
  EXPECT_EQ(url.port_or_default(), 443);
  EXPECT_EQ(parse_web_url("http://[::1]/")->host_unbracketed(), "::1");
}

}  // namespace
}  // namespace quillbox::mcp
