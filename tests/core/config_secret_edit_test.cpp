#include "core/config_secret_edit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config_secrets.hpp"
#include "core/secret_ref.hpp"
#include "yaml/value_reader.hpp"

namespace quillbox::core {
namespace {

TEST(ConfigSecretEdit, ReplacesSecretsByReferencesKeepingTheRest) {
  std::string text =
      "# agents\n"
      "agents:\n"
      "    bot:\n"
      "        token: 'abc'   # the bot's\n"
      "        tier: standard\n"
      "webhooks:\n"
      "    - https://hook/1\n";
  auto plain = find_plaintext_config_secrets(text);
  ASSERT_TRUE(plain) << plain.error();
  std::vector<yaml::ScalarReplacement> replacements;
  for (const PlaintextConfigSecret& s : *plain) {
    replacements.push_back({s.key, format_entry_secret_ref(s.path, s.field)});
  }
  auto out = replace_config_secrets(text, replacements);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out,
            "# agents\n"
            "agents:\n"
            "    bot:\n"
            "        token: quillbox://_config/agents/bot/token#credential   # the bot's\n"
            "        tier: standard\n"
            "webhooks:\n"
            "    - quillbox://_config/webhooks/0#credential\n");
  auto left = list_plaintext_secret_keys(*out);
  ASSERT_TRUE(left) << left.error();
  EXPECT_TRUE(left->empty());
}

TEST(ConfigSecretEdit, RewriteErrors) {
  struct Case {
    const char* name;
    const char* text;
    const char* key;
    const char* error;
  } cases[] = {
      {"two documents", "a: 1\n---\nb: 2\n", "a",
       "the stream holds more than one YAML document, so it cannot be classified as a whole"},
      {"not UTF-8", "a: \xfe\n", "a", "the document is not valid UTF-8"},
      {"no document", "# only a comment\n", "a", "the document holds no YAML document"},
      {"missing key", "a: 1\n", "b\tc",
       "the key \"b\\tc\" cannot be rewritten: key b\tc not found"},
  };
  for (const Case& c : cases) {
    std::vector<yaml::ScalarReplacement> r = {{c.key, "v"}};
    auto out = replace_config_secrets(c.text, r);
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error(), c.error) << c.name;
  }
}

TEST(ConfigSecretEdit, MasksEverySecretBearingValue) {
  struct Case {
    const char* name;
    const char* text;
    const char* masked;  // nullptr: nothing to mask
  } cases[] = {
      {"nothing secret", "a: 1\n# c\n", nullptr},
      {"reference and empty stay", "token: quillbox://_config/token#credential\npassword:\n",
       nullptr},
      {"plaintext and number", "token: abc # c\nport_password: 8080\n",
       "token: '***' # c\nport_password: '***'\n"},
      {"list item by item", "api_keys:\n  - a\n  - ''\n", "api_keys:\n  - '***'\n  - ''\n"},
      {"only inner secret keys", "secrets:\n  db: x\n  db_token: y\n",
       "secrets:\n  db: x\n  db_token: '***'\n"},
      {"merge key hides the mapping", "base: &b {x: 1}\nm:\n  <<: *b\n  token: t\n",
       "base: &b {x: 1}\nm:\n  '***'\n"},
  };
  for (const Case& c : cases) {
    auto out = mask_config_secrets(c.text);
    ASSERT_TRUE(out) << c.name << ": " << out.error();
    if (c.masked == nullptr) {
      EXPECT_FALSE(out->has_value()) << c.name;
    } else {
      ASSERT_TRUE(out->has_value()) << c.name;
      EXPECT_EQ(**out, c.masked) << c.name;
    }
  }
}

TEST(ConfigSecretEdit, MaskingRefusesWhatItCannotHide) {
  auto root = mask_config_secrets("<<: {a: 1}\n");
  ASSERT_FALSE(root);
  EXPECT_TRUE(root.error().starts_with("the document root holds a YAML construct")) << root.error();

  // A secret reached only through an alias cannot be edited in place, so no view is given.
  auto alias = mask_config_secrets("base: &b {token: t}\nagents:\n  bot: *b\n");
  ASSERT_FALSE(alias);
  EXPECT_EQ(alias.error(), "the secret-bearing key \"agents.bot.token\" cannot be masked");
}

TEST(ConfigSecretEdit, LookupTellsConfigGetWhatToMask) {
  const char* text =
      "anchors:\n"
      "  plain: &p hunter2\n"
      "agents:\n"
      "  bot:\n"
      "    token: abc\n"
      "    tier: standard\n"
      "    api_key: *p\n"
      "    password: quillbox://_config/agents/bot/password#credential\n"
      "odd: !!set {x}\n"
      "self: &s [*s]\n";
  struct Case {
    const char* key;
    bool masked;
  } cases[] = {
      {"agents.bot.token", true},
      {"agents.bot", true},
      {"agents", true},
      {"agents.bot.tier", false},
      {"agents.bot.api_key", true},
      {"anchors.plain", false},
      {"agents.bot.password", false},
      {"odd", true},
      {"odd.x", true},
      {"agent", false},
      {"self", false},
  };
  for (const Case& c : cases) {
    auto masked = lookup_config_key(text, c.key);
    ASSERT_TRUE(masked) << c.key << ": " << masked.error();
    EXPECT_EQ(*masked, c.masked) << c.key;
  }
}

TEST(ConfigSecretEdit, LookupYamlPath) {
  auto value = yaml::read_yaml_value("a:\n  - x\n  - !t {b: 2}\nc: 3\n");
  ASSERT_TRUE(value);
  struct Case {
    const char* path;
    const char* found;  // nullptr: nothing
  } cases[] = {
      {"a.0", "x"},
      {"a.+0", "x"},
      {"a.1.b", "2"},
      {"c", "3"},
      {"a.-0", nullptr},
      {"a.2", nullptr},
      {"a.+", nullptr},
      {"a.x", nullptr},
      {"c.d", nullptr},
      {"", nullptr},
      {"a.99999999999999999999999", nullptr},
  };
  for (const Case& c : cases) {
    const yaml::Value* at = lookup_yaml_path(*value, c.path);
    if (c.found == nullptr) {
      EXPECT_EQ(at, nullptr) << c.path;
    } else {
      ASSERT_NE(at, nullptr) << c.path;
      EXPECT_EQ(at->text(), c.found) << c.path;
    }
  }
}

TEST(ConfigSecretEdit, MergeKeysAreTaggedExplicitly) {
  struct Case {
    const char* text;
    const char* tagged;
  } cases[] = {
      {"a:\n  <<: *b\n", "a:\n  !!merge <<: *b\n"},
      {"'<<': 1\nb: <<\n", "'<<': 1\nb: !!merge <<\n"},
      {"- <<\n- !!str <<\n", "- !!merge <<\n- !!str <<\n"},
      {"<<\n", "<<\n"},
      {"a: [\n", "a: [\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(tag_yaml_merge_keys(c.text), c.tagged) << c.text;
}

}  // namespace
}  // namespace quillbox::core
