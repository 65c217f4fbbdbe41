#include "core/config_secrets.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillbox::core {
namespace {

const char* state_name(ConfigSecretState state) {
  switch (state) {
    case ConfigSecretState::kPlaintext:
      return "plaintext";
    case ConfigSecretState::kNonString:
      return "non_string";
    case ConfigSecretState::kReference:
      return "reference";
    case ConfigSecretState::kEmpty:
      return "empty";
  }
  return "?";
}

// "key=state" for each record, joined by " ".
std::string describe(const std::vector<ConfigSecretRecord>& records) {
  std::string out;
  for (const ConfigSecretRecord& r : records) {
    if (!out.empty()) out += " ";
    out += r.key + "=" + state_name(r.state);
  }
  return out;
}

TEST(ConfigSecrets, SecretBearingKeyNames) {
  struct Case {
    const char* name;
    bool secret;
  } cases[] = {
      {"token", true},
      {"Token", true},
      {"GITHUB_TOKEN", true},
      {"max_tokens", true},
      {"api_token", true},
      {"db_password", true},
      {"apikeys", true},
      {"webhook", true},
      {"ssh_private_keys", true},
      {"client_secret", true},
      {"credentials", true},
      {"passphrase", true},
      {"token_url", false},
      {"password_policy", false},
      {"tok", false},
      {"base_url", false},
      {"BASE_URL", false},
      {"allow_private", false},
      {"rate_limit_per_min", false},
      {"notes", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_secret_config_key(c.name), c.secret) << c.name;
  }
}

TEST(ConfigSecrets, ClassifiesValuesUnderSecretBearingKeys) {
  struct Case {
    const char* name;
    const char* text;
    const char* records;
  } cases[] = {
      {"empty text", "", ""},
      {"plain word", "Token: abc\ntoken_url: https://x\n", "Token=plaintext"},
      {"list", "api_keys:\n  - a\n  - b\n", "api_keys.0=plaintext api_keys.1=plaintext"},
      {"nested lists", "api_keys: [[a], 2]\n", "api_keys.0.0=plaintext api_keys.1=non_string"},
      {"states",
       "a:\n  password:\n  db_password: 123\n  x_password: ''\n"
       "  y_password: quillbox://_config/y#credential\n"
       "  z_password: 'quillbox://x'\n",
       "a.password=empty a.db_password=non_string a.x_password=empty a.y_password=reference "
       "a.z_password=reference"},
      {"boolean and null", "token: true\napi_key: ~\n", "token=non_string api_key=empty"},
      {"mapping under a secret key", "secrets:\n  db: x\n  db_token: y\n",
       "secrets.db_token=plaintext"},
      {"list of mappings", "hooks:\n  - name: a\n    webhook: u\n", "hooks.0.webhook=plaintext"},
      {"alias to an anchored secret", "a_token: &t s\nb_token: *t\n",
       "a_token=plaintext b_token=plaintext"},
      {"top sequence", "- token: a\n", ""},
      {"top scalar", "token\n", ""},
      {"quoted digit key", "'1': {token: a}\n", "1.token=plaintext"},
      {"allowed tags", "token: !!str 12\nlist: !!seq [a]\nm: !!map {password: !local x}\n",
       "token=plaintext m.password=plaintext"},
  };
  for (const Case& c : cases) {
    auto records = classify_config_secrets(c.text);
    ASSERT_TRUE(records) << c.name << ": " << records.error();
    EXPECT_EQ(describe(*records), c.records) << c.name;
  }
}

TEST(ConfigSecrets, KeepsThePlaintextOnlyForPlaintextRecords) {
  auto records = classify_config_secrets("a_token: s3cr3t\nb_token: 5\n");
  ASSERT_TRUE(records) << records.error();
  ASSERT_EQ(records->size(), 2u);
  ASSERT_TRUE((*records)[0].value.has_value());
  EXPECT_EQ((*records)[0].value->view(), "s3cr3t");
  EXPECT_EQ((*records)[0].entry_path, "_config/a_token");
  EXPECT_FALSE((*records)[1].value.has_value());

  auto plain = find_plaintext_config_secrets("mcp:\n  perplexity:\n    api_key: k1\n");
  ASSERT_TRUE(plain) << plain.error();
  ASSERT_EQ(plain->size(), 1u);
  EXPECT_EQ((*plain)[0].key, "mcp.perplexity.api_key");
  EXPECT_EQ((*plain)[0].path, "_config/perplexity/api_key");
  EXPECT_EQ((*plain)[0].field, "credential");
  EXPECT_EQ((*plain)[0].value.view(), "k1");

  auto keys = list_plaintext_secret_keys("token: a\npassword: 1\nother_token: b\n");
  ASSERT_TRUE(keys) << keys.error();
  EXPECT_EQ(*keys, (std::vector<std::string>{"token", "other_token"}));
  auto maskable = list_maskable_secret_keys("token: a\npassword: 1\nx_token: ''\n");
  ASSERT_TRUE(maskable) << maskable.error();
  EXPECT_EQ(*maskable, (std::vector<std::string>{"token", "password"}));
}

TEST(ConfigSecrets, RefusesTextsItCannotClassifyAsAWhole) {
  const std::string construct =
      "the document holds a YAML construct the secret classifier does not understand at ";
  const std::string tail =
      " (a complex, tagged or non-string mapping key, a merge key, !!set/!!pairs/!!omap, or a tag "
      "that does not match its node), so it cannot be classified";
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"not UTF-8", "token: \xff\n", "the document is not valid UTF-8"},
      {"does not parse", "a: [\n", "the document does not parse: "},
      {"two documents", "{}\n---\n{}\n",
       "the stream holds more than one YAML document, so it cannot be classified as a whole"},
      {"dotted key", "a:\n  b.c: x\n", construct + "\"a\"" + tail},
      {"complex key", "? [a, b]\n: x\n", construct + "the document root" + tail},
      {"plain number key", "a:\n  1: x\n", construct + "\"a\"" + tail},
      {"plain boolean key", "true: x\n", construct + "the document root" + tail},
      {"merge key", "base: &b {x: 1}\nm:\n  <<: *b\n", construct + "\"m\"" + tail},
      {"set tag", "a: !!set {x}\n", construct + "\"a\"" + tail},
      {"tag on the wrong node", "l: !!str [a]\n", construct + "\"l\"" + tail},
      {"tag without content", "a: !local\n", construct + "\"a\"" + tail},
      {"control character in a key", "\"a\\tb\": x\n", construct + "the document root" + tail},
      {"unknown anchor", "a: *nowhere\n", "the document does not parse: "},
  };
  for (const Case& c : cases) {
    auto records = classify_config_secrets(c.text);
    ASSERT_FALSE(records) << c.name;
    EXPECT_TRUE(records.error().starts_with(c.error)) << c.name << ": " << records.error();
  }
}

TEST(ConfigSecrets, AValueItCannotReadIsNotShownInTheError) {
  auto records = classify_config_secrets("api_token: !!int s3cr3t-value\n");
  ASSERT_FALSE(records);
  EXPECT_EQ(
      records.error(),
      "the document does not parse: cannot decode !!str `***` as a !!int at line 1 column 12");
}

TEST(ConfigSecrets, UnclassifiableNodesAreSortedAndTheWalkGoesOn) {
  auto found = find_unclassifiable_yaml_nodes(
      "z: !!set {a}\nb:\n  - !!omap [x]\n  - ok: 1\na: {1: x}\ntop: !!int 3\n");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, (std::vector<std::string>{"a", "b.0", "z"}));
  // A tag on the top node is not examined.
  found = find_unclassifiable_yaml_nodes("!!set {a: 1}\n");
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->empty());
}

TEST(ConfigSecrets, EntryPathOfAKeyPath) {
  struct Case {
    std::string key;
    std::string path;
  } cases[] = {
      {"agents.bot.token", "_config/agents/bot/token"},
      {"mcp.oauth.client_secret", "_config/oauth/client_secret"},
      {"mcp.token", "_config/token"},
      {"mcp", "_config/mcp"},
      {"a.b.c.d.e.token", "_config/c/d/e/token"},
      {"webhooks.0", "_config/webhooks/0"},
      {"x..y", "_config/x/_/y"},
      {"my key.t\xc3\xa9st", "_config/my_key/t_st"},
      {"a.\xe2\x80\xa6", "_config/a/_"},
      {"a...", "_config/a/_/_/_"},
      {std::string(100, 'k'), "_config/" + std::string(64, 'k')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(config_secret_entry_path(c.key), c.path) << c.key;
  }
}

TEST(ConfigSecrets, HashesTheExactBytes) {
  EXPECT_EQ(hash_config_text(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_NE(hash_config_text("a: 1\n"), hash_config_text("a: 1\r\n"));
}

}  // namespace
}  // namespace quillbox::core
