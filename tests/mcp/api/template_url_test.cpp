// Templated URLs and the texts a secret placed into them can show as.
#include "mcp/api/template_url.hpp"

#include <gtest/gtest.h>

namespace quillbox::mcp {
namespace {

using Strings = std::vector<std::string>;

PlaceholderValues values(std::initializer_list<std::pair<std::string, std::string>> pairs) {
  PlaceholderValues out;
  for (const auto& [k, v] : pairs) out.emplace(k, SecretString(std::string_view(v)));
  return out;
}

TEST(BuildTemplateUrl, JoinsSubstitutesAndEncodes) {
  struct Case {
    std::string_view base;
    std::string_view endpoint;
    std::vector<std::string> in;
    std::string_view value;
    std::string_view url;
  };
  const Case cases[] = {
      {"https://h/api/", "/users", {}, "", "https://h/api/users"},
      {"https://h//", "/x", {}, "", "https://h/x"},
      {"https://h/bot__T__", "/getMe", {"path"}, "12:ab", "https://h/bot12:ab/getMe"},
      {"https://h/p/__T__", "/x", {"path"}, "a b?c", "https://h/p/a%20b%3Fc/x"},
      {"https://h/p/__T__", "/x", {}, "a/b", "https://h/p/a/b/x"},
      {"https://h", "/x?q=__T__", {"query"}, "a b", "https://h/x?q=a%20b"},
      {"https://h", "/x?q=__T__", {"query"}, "x&y=1", "https://h/x?q=x&y=1"},
      {"https://h/__T__", "/x?q=__T__", {"header"}, "v", "https://h/__T__/x?q=__T__"},
      {"https://h", "/x?", {}, "", "https://h/x?"},
      {"https://h", "/x", {}, "", "https://h/x"},
  };
  for (const Case& c : cases) {
    std::vector<ApiSubstitution> subs{{"__T__", "f", c.in}};
    auto url =
        build_template_url(c.base, c.endpoint, subs, values({{"__T__", std::string(c.value)}}));
    ASSERT_TRUE(url) << c.base << c.endpoint;
    EXPECT_EQ(*url, c.url) << c.base << c.endpoint;
  }
  EXPECT_EQ(build_template_url("ftp://h", "/x", {}, {}).error(), "invalid template URL");
}

TEST(SetTemplateQueryParam, ReordersAndFormEncodes) {
  EXPECT_EQ(*set_template_query_param("https://h/p?b=2&a=1&a=3", "key", "v w"),
            "https://h/p?a=1&a=3&b=2&key=v+w");
  EXPECT_EQ(*set_template_query_param("https://h/p?b=2&a=1&a=3", "a", "v w"),
            "https://h/p?a=v+w&b=2");
  EXPECT_EQ(*set_template_query_param("https://h/p?x+y=%41&&z", "k", "*"),
            "https://h/p?k=%2A&x+y=A&z=");
  EXPECT_EQ(set_template_query_param("nope", "k", "v").error(), "invalid template URL");
}

TEST(TemplateUrlCodec, FormEncodingAndDecoding) {
  EXPECT_EQ(form_encode_component("a*b~c d"), "a%2Ab~c+d");
  struct Case {
    std::string_view text;
    std::string_view strict;  // empty: fails
    std::string_view lenient;
  };
  const Case cases[] = {
      {"%zz", "", "%zz"},
      {"abc%4", "", "abc%4"},
      {"%41%2f", "A/", "A/"},
      {"a+b", "a+b", "a+b"},
  };
  for (const Case& c : cases) {
    auto strict = decode_template_url_component(c.text, false);
    if (c.strict.empty()) {
      EXPECT_EQ(strict.error(), "invalid URL encoding") << c.text;
    } else {
      EXPECT_EQ(*strict, c.strict) << c.text;
    }
    EXPECT_EQ(*decode_template_url_component(c.text, true), c.lenient) << c.text;
  }
  EXPECT_EQ(decode_utf8_per_byte("a\xE2\x82"), "a\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(decode_utf8_per_byte(""), "");
  EXPECT_EQ(*decode_template_url_text("%E2%82"), "\xEF\xBF\xBD");
}

TEST(EncodedSecretForms, NineFormsInOrder) {
  EXPECT_EQ(encoded_secret_forms("a b/c"),
            (Strings{"a b/c", "a%20b/c", "a%20b%2Fc", "a+b%2Fc", "a%20b%2Fc", "a%20b/c", "a%20b/c",
                     "a%20b/c", "a%20b/c"}));
  Strings dots = encoded_secret_forms("..");
  EXPECT_EQ(dots[6], "");
  EXPECT_EQ(dots[7], "..");
}

TEST(TemplateSecretForms, PathPieces) {
  std::vector<ApiSubstitution> telegram{{"__T__", "credential", {"path"}}};
  auto v = values({{"__T__", "12:ab"}});
  std::string built = *build_template_url("https://h/bot__T__", "/getMe", telegram, v);
  auto forms = template_path_secret_forms("https://h/bot__T__", "/getMe", telegram, v, built);
  ASSERT_TRUE(forms);
  EXPECT_EQ(*forms, Strings(6, "12:ab"));

  auto slashed = values({{"__T__", "a/b c"}});
  built = *build_template_url("https://h/p/__T__", "/x", telegram, slashed);
  forms = template_path_secret_forms("https://h/p/__T__", "/x", telegram, slashed, built);
  EXPECT_EQ(*forms, (Strings{"a/b%20c", "a", "b%20c", "a/b c", "a", "b c", "a/b c", "a", "b c"}));

  EXPECT_TRUE(template_path_secret_forms("https://h/p", "/x", {}, {}, "https://h/p/x")->empty());
  std::vector<ApiSubstitution> query_only{{"__T__", "f", {"query"}}};
  EXPECT_TRUE(template_path_secret_forms("https://h/__T__", "/x", query_only, v, built)->empty());
}

TEST(TemplateSecretForms, QueryPieces) {
  std::vector<ApiSubstitution> subs{{"__T__", "f", {"query"}}};
  auto forms = template_query_secret_forms("https://h", "/x?q=__T__&other=1", subs,
                                           values({{"__T__", "a&b=c"}}));
  ASSERT_TRUE(forms);
  EXPECT_EQ(*forms, (Strings{"a", "a", "a", "a", "b", "b", "b", "b", "c", "c", "c", "c"}));
  forms = template_query_secret_forms("https://h", "/x?__T__=1", subs, values({{"__T__", "k y"}}));
  EXPECT_EQ(*forms, (Strings{"k%20y", "k+y", "k y", "k y", "1", "1", "1", "1"}));
  EXPECT_TRUE(template_query_secret_forms("https://h", "/x", {}, {})->empty());
}

}  // namespace
}  // namespace quillbox::mcp
