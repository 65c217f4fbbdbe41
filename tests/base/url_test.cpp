#include "base/url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillbox {
namespace {

TEST(GoUrl, SplitsTheParts) {
  struct Case {
    std::string_view text;
    std::string_view scheme, host, path, raw_query, fragment, opaque;
    bool force_query = false;
  };
  const Case cases[] = {
      {"otpauth://totp/Example:alice?secret=ABC&issuer=X", "otpauth", "totp", "/Example:alice",
       "secret=ABC&issuer=X", "", ""},
      {"OTPAUTH://TOTP/", "otpauth", "TOTP", "/", "", "", ""},
      {"otpauth://totp:/", "otpauth", "totp:", "/", "", "", ""},
      {"otpauth://[::1]/", "otpauth", "[::1]", "/", "", "", ""},
      {"otpauth://[::1]:80/x", "otpauth", "[::1]:80", "/x", "", "", ""},
      {"otpauth://[fe80::1%25en0]/", "otpauth", "[fe80::1%en0]", "/", "", "", ""},
      {"otpauth://[::ffff:1.2.3.4]/", "otpauth", "[::ffff:1.2.3.4]", "/", "", "", ""},
      {"otpauth://t%C3%A9/", "otpauth", "t\xc3\xa9", "/", "", "", ""},
      {"otpauth://totp/a%20b#frag%21", "otpauth", "totp", "/a b", "", "frag!", ""},
      {"otpauth://totp?", "otpauth", "totp", "", "", "", "", true},
      {"otpauth://totp??", "otpauth", "totp", "", "?", "", ""},
      {"mailto:a@b", "mailto", "", "", "", "", "a@b"},
      {"*", "", "", "*", "", "", ""},
      {"/a:b", "", "", "/a:b", "", "", ""},
      {"a/b:c", "", "", "a/b:c", "", "", ""},
      {"///x", "", "", "///x", "", "", ""},
      {"//h/x", "", "h", "/x", "", "", ""},
      {"otpauth://t\xffp/", "otpauth", "t\xffp", "/", "", "", ""},  // only ASCII is checked
  };
  for (const Case& c : cases) {
    auto url = parse_go_url(c.text);
    ASSERT_TRUE(url.has_value()) << c.text << ": " << url.error();
    EXPECT_EQ(url->scheme, c.scheme) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->path, c.path) << c.text;
    EXPECT_EQ(url->raw_query, c.raw_query) << c.text;
    EXPECT_EQ(url->fragment, c.fragment) << c.text;
    EXPECT_EQ(url->opaque, c.opaque) << c.text;
    EXPECT_EQ(url->force_query, c.force_query) << c.text;
  }
}

TEST(GoUrl, UserInformation) {
  auto url = parse_go_url("otpauth://u%41:p@totp/");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->username, "uA");
  EXPECT_EQ(url->password, "p");
  EXPECT_EQ(url->host, "totp");
  url = parse_go_url("otpauth://user@totp/");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->username, "user");
  EXPECT_FALSE(url->password.has_value());
}

TEST(GoUrl, ErrorTexts) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"otpauth://to tp/x", R"(parse "otpauth://to tp/x": invalid character " " in host name)"},
      {"otpauth://totp:12x/", R"(parse "otpauth://totp:12x/": invalid port ":12x" after host)"},
      {"otpauth://[1.2.3.4]/", R"(parse "otpauth://[1.2.3.4]/": invalid IP-literal)"},
      {"otpauth://a[::1]/", R"(parse "otpauth://a[::1]/": invalid IP-literal)"},
      {"otpauth://[::1/", R"(parse "otpauth://[::1/": missing ']' in host)"},
      {"otpauth://[::1]x/", R"(parse "otpauth://[::1]x/": invalid port "x" after host)"},
      {"otpauth://[fe80::1%25]/",
       R"(parse "otpauth://[fe80::1%25]/": invalid host: ParseAddr("fe80::1%"): zone must be a non-empty string)"},
      {"otpauth://[fe80::1%25%0a]/",
       R"(parse "otpauth://[fe80::1%25%0a]/": invalid URL escape "%0a")"},
      {"otpauth://[fe80::1%25a b]/",
       R"(parse "otpauth://[fe80::1%25a b]/": invalid character " " in host name)"},
      {"otpauth://[::1::2]/",
       R"(parse "otpauth://[::1::2]/": invalid host: ParseAddr("::1::2"): multiple :: in address (at ":2"))"},
      {"otpauth://h%41/", R"(parse "otpauth://h%41/": invalid URL escape "%41")"},
      {"otpauth://totp/%zz", R"(parse "otpauth://totp/%zz": invalid URL escape "%zz")"},
      {"otpauth://totp/%4", R"(parse "otpauth://totp/%4": invalid URL escape "%4")"},
      {"otpauth://totp/x#%4", R"(parse "otpauth://totp/x#%4": invalid URL escape "%4")"},
      {"otpauth://to\ttp/",
       "parse \"otpauth://to\\ttp/\": net/url: invalid control character in URL"},
      {"otpauth://totp/\n",
       "parse \"otpauth://totp/\\n\": net/url: invalid control character in URL"},
      {"otpauth://totp/\x7f",
       "parse \"otpauth://totp/\\x7f\": net/url: invalid control character in URL"},
      {"otpauth://u p@totp/", R"(parse "otpauth://u p@totp/": net/url: invalid userinfo)"},
      {"otpauth://u%zz@totp/", R"(parse "otpauth://u%zz@totp/": invalid URL escape "%zz")"},
      {":x", R"(parse ":x": missing protocol scheme)"},
      {"a:b", ""},  // opaque, fine
      {"1a:b", R"(parse "1a:b": first path segment in URL cannot contain colon)"},
  };
  for (const Case& c : cases) {
    auto url = parse_go_url(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(url.has_value()) << c.text;
      continue;
    }
    ASSERT_FALSE(url.has_value()) << c.text;
    EXPECT_EQ(url.error(), c.error) << c.text;
  }
}

TEST(GoUrl, AddressErrors) {
  struct Case {
    std::string_view text;
    std::string_view error;  // empty: valid
    IpFamily family = IpFamily::kIPv6;
  };
  const Case cases[] = {
      {"1.2.3.4", "", IpFamily::kIPv4},
      {"::", ""},
      {"::1", ""},
      {"1::", ""},
      {"fe80::1%eth0", ""},
      {"1:2:3:4:5:6:1.2.3.4", ""},
      {"::ffff:1.2.3.4", ""},
      {"1:2:3:4:5:6:7:8", ""},
      {"abc", R"(ParseAddr("abc"): unable to parse IP)"},
      {"%x", R"(ParseAddr("%x"): missing IPv6 address)"},
      {"01.2.3.4", R"(ParseAddr("01.2.3.4"): IPv4 field has octet with leading zero)"},
      {"256.2.3.4", R"(ParseAddr("256.2.3.4"): IPv4 field has value >255)"},
      {"1..2.3", R"(ParseAddr("1..2.3"): IPv4 field must have at least one digit (at ".2.3"))"},
      {"1.2.3.", R"(ParseAddr("1.2.3."): IPv4 field must have at least one digit (at "."))"},
      {"1.2.3.4.5", R"(ParseAddr("1.2.3.4.5"): IPv4 address too long)"},
      {"1.2.3.4x", R"(ParseAddr("1.2.3.4x"): unexpected character (at "x"))"},
      {"1.2.3", R"(ParseAddr("1.2.3"): IPv4 address too short)"},
      {"1:2", R"(ParseAddr("1:2"): address string too short)"},
      {"12345::", R"(ParseAddr("12345::"): each group must have 4 or less digits (at "12345::"))"},
      {":1",
       R"(ParseAddr(":1"): each colon-separated field must have at least one digit (at ":1"))"},
      {"1:", R"(ParseAddr("1:"): colon must be followed by more characters (at ":"))"},
      {"1x", R"(ParseAddr("1x"): unable to parse IP)"},
      {"1:2x", R"(ParseAddr("1:2x"): unexpected character, want colon (at "x"))"},
      {"1::2::3", R"(ParseAddr("1::2::3"): multiple :: in address (at ":3"))"},
      {"1:2:3:4:5:6:7:8:9",
       R"(ParseAddr("1:2:3:4:5:6:7:8:9"): trailing garbage after address (at "9"))"},
      {"1:2:3:4:5:6:7::8",
       R"(ParseAddr("1:2:3:4:5:6:7::8"): the :: must expand to at least one field of zeros)"},
      {"1:2:3:4:5:6::8", ""},
      {"1:2:3:4::5:6:7:8",
       R"(ParseAddr("1:2:3:4::5:6:7:8"): the :: must expand to at least one field of zeros)"},
      {"1:2:1.2.3.4",
       R"(ParseAddr("1:2:1.2.3.4"): embedded IPv4 address must replace the final 2 fields of the address (at "1.2.3.4"))"},
      {"1:2:3:4:5:6:7::1.2.3.4",
       R"(ParseAddr("1:2:3:4:5:6:7::1.2.3.4"): too many hex fields to fit an embedded IPv4 at the end of the address (at "1.2.3.4"))"},
      {"::1.2.3", R"(ParseAddr("::1.2.3"): IPv4 address too short)"},
      {"::1.2.3.x%z", R"(ParseAddr("::1.2.3.x%z"): unexpected character (at "x"))"},
      {"fe80::1%", R"(ParseAddr("fe80::1%"): zone must be a non-empty string)"},
  };
  for (const Case& c : cases) {
    auto family = parse_go_addr(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(family.has_value()) << c.text << ": " << family.error().text();
      EXPECT_EQ(*family, c.family) << c.text;
      continue;
    }
    ASSERT_FALSE(family.has_value()) << c.text;
    EXPECT_EQ(family.error().text(), c.error) << c.text;
  }
}

TEST(GoUrl, QueryKeepsTheFirstValue) {
  auto params = parse_go_url_query("secret=A+B%2B&secret=second&Secret=x&bad=%zz&semi=a;b&flag&=v");
  EXPECT_EQ(params["secret"], "A B+");
  EXPECT_EQ(params["Secret"], "x");
  EXPECT_EQ(params.count("bad"), 0u);
  EXPECT_EQ(params.count("semi"), 0u);
  EXPECT_EQ(params["flag"], "");
  EXPECT_EQ(params[""], "v");

  std::string many = "secret=x";
  for (int i = 0; i < 10000; ++i) many += "&a=b";
  EXPECT_TRUE(parse_go_url_query(many).empty());
  many.resize(many.size() - 4);
  EXPECT_EQ(parse_go_url_query(many).at("secret"), "x");
}

}  // namespace
}  // namespace quillbox
