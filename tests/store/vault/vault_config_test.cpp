#include "store/vault/vault_config.hpp"

#include <gtest/gtest.h>

namespace quillbox::store {
namespace {

TEST(ParseVaultConfig, EffectiveConfiguration) {
  struct Case {
    std::string text;
    VaultConfig expected;
  };
  const Case cases[] = {
      {"vaultDir: /data/v\n", {.path = "/data/v"}},
      {"vaultDir: /data/v\nvault:\n  path: ''\n", {.path = "/data/v"}},
      {"vaultDir: /data/v\nvault:\n  path: /own\n", {.path = "/own"}},
      {"vault: ~\nvaultDir: /d\n", {.path = "/d"}},
      {"vault:\n", {}},
      {"vault: {}\n", {}},
      {"---\n", {}},
      {"~\n", {}},
      {"vault:\n  path: /x\n  legacy_mode: ~\n  pseudonymize_paths: true\n  format_version: 2\n"
       "  manifest_generation: 18446744073709551615\n  other: [1, {a: b}]\nunrelated: {x: 1}\n",
       {.path = "/x",
        .pseudonymize_paths = true,
        .format_version = 2,
        .manifest_generation = 18446744073709551615u}},
      {"vault:\n  legacy_mode: false\n  format_version: 0x10\n",
       {.legacy_mode = false, .format_version = 16}},
      {"vault:\n  legacy_mode: True\n", {.legacy_mode = true}},
      // Aliases are followed; a quoted number is still a text.
      {"base: &p '/shared'\nvault:\n  path: *p\n", {.path = "/shared"}},
      {"vault:\n  path: 123\n", {.path = "123"}},
  };
  for (const Case& c : cases) {
    auto config = parse_vault_config(c.text);
    ASSERT_TRUE(config.has_value()) << c.text << " -> " << config.error().display();
    EXPECT_EQ(*config, c.expected) << c.text;
  }
}

TEST(ParseVaultConfig, RefusalsCarryTheReadersMessage) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value"},
      {"# only a comment\n\n", "EOF while parsing a value"},
      {"vault: {}\n---\nvault: {}\n",
       "deserializing from YAML containing more than one document is not supported"},
      {"- a\n", "invalid type: sequence, expected struct RawConfig at line 1 column 1"},
      {"just text\n",
       "invalid type: string \"just text\", expected struct RawConfig at line 1 column 1"},
      {"vault: [1]\n",
       "vault: invalid type: sequence, expected struct VaultConfig at line 1 column 8"},
      {"vault:\n  format_version: x\n",
       "vault.format_version: invalid type: string \"x\", expected u32 at line 2 column 19"},
      {"vault:\n  format_version: -1\n",
       "vault.format_version: invalid value: integer `-1`, expected u32 at line 2 column 19"},
      {"vault:\n  format_version: 4294967296\n",
       "vault.format_version: invalid value: integer `4294967296`, expected u32 at line 2 "
       "column 19"},
      {"vault:\n  format_version: 1.5\n",
       "vault.format_version: invalid type: floating point `1.5`, expected u32 at line 2 column "
       "19"},
      {"vault:\n  pseudonymize_paths: yes\n",
       "vault.pseudonymize_paths: invalid type: string \"yes\", expected a boolean at line 2 "
       "column 23"},
      {"vault:\n  pseudonymize_paths: ~\n",
       "vault.pseudonymize_paths: invalid type: unit value, expected a boolean at line 2 column "
       "23"},
      {"vault:\n  legacy_mode: 1\n",
       "vault.legacy_mode: invalid type: integer `1`, expected a boolean at line 2 column 16"},
      {"vaultDir: [a]\n",
       "vaultDir: invalid type: sequence, expected a string at line 1 column 11"},
      {"vault:\n  path: a\n  path: b\n", "vault: duplicate field `path` at line 3 column 3"},
      {"vaultDir: a\nvaultDir: b\n", "duplicate field `vaultDir` at line 2 column 1"},
      {"vault: {path: *nowhere}\n", "unknown anchor at line 1 column 15"},
  };
  for (const Case& c : cases) {
    auto config = parse_vault_config(c.text);
    ASSERT_FALSE(config.has_value()) << c.text;
    EXPECT_EQ(config.error().kind, StoreErrorKind::kInvalidConfig) << c.text;
    EXPECT_EQ(config.error().display(), "invalid vault config: " + c.message) << c.text;
  }
}

TEST(ParseVaultConfig, SyntaxErrorsAndNestingLimit) {
  auto broken = parse_vault_config("vaultDir: 'unterminated\n");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().display(),
            "invalid vault config: found unexpected end of stream at line 2 column 1, while "
            "scanning a quoted scalar at line 1 column 11");

  // Nesting counts every level, also inside keys the store skips.
  std::string deep = "other: " + std::string(127, '[') + std::string(127, ']') + "\n";
  EXPECT_TRUE(parse_vault_config(deep).has_value());
  deep = "other: " + std::string(128, '[') + std::string(128, ']') + "\n";
  auto too_deep = parse_vault_config(deep);
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_TRUE(too_deep.error().text.starts_with("recursion limit exceeded"))
      << too_deep.error().text;
}

}  // namespace
}  // namespace quillbox::store
