#include "store/entries/secret_type.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "store/entries/entry.hpp"

namespace quillbox::store {
namespace {

std::string keyword(std::optional<SecretType> type) {
  return type ? std::string(secret_type_keyword(*type)) : "(none)";
}

TEST(SecretType, ParsesKeywordsExactly) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  } cases[] = {
      {"password", "password"}, {"Password", "(none)"}, {"", "(none)"},
      {"custom", "custom"},     {"api_key ", "(none)"}, {"totp_seed", "totp_seed"},
  };
  for (const Case& c : cases) EXPECT_EQ(keyword(parse_secret_type(c.text)), c.expected) << c.text;
  EXPECT_EQ(parse_secret_type("password"), SecretType::kPassword);
  EXPECT_EQ(static_cast<int>(SecretType::kPassword), 4) << "the order indexes the level table";
}

TEST(SecretType, InfersFromTheValue) {
  const std::string classic_github = "ghp_" + std::string(36, 'a');
  const std::string fine_github = "github_pat_" + std::string(22, 'A') + "_" + std::string(59, '9');
  struct Case {
    std::string name;
    std::string value;
    std::string_view expected;
  } cases[] = {
      {"empty", "", "password"},
      {"white space only", " \t\u00a0\n", "password"},
      {"RSA key, lower case", "-----begin rsa private key-----\nMIIE", "ssh_key"},
      {"OpenSSH key after blanks", "\n  -----BEGIN OPENSSH PRIVATE KEY-----\nb3Bl", "ssh_key"},
      {"PKCS #8 key is not an SSH key", "-----BEGIN PRIVATE KEY-----\nMIIE", "password"},
      {"certificate", "-----BEGIN CERTIFICATE-----\nMIID", "certificate"},
      {"database URL before user:password", "postgres://user:secret@db.example", "database_url"},
      {"scheme case counts", "Postgres://db.example/app", "basic_auth"},
      {"mongodb+srv", "mongodb+srv://cluster0.example/x", "database_url"},
      {"GitHub classic token", classic_github, "bearer_token"},
      {"GitHub classic token, 39 bytes", classic_github.substr(0, 39), "api_key"},
      {"GitHub fine-grained token", fine_github, "bearer_token"},
      {"AWS access key ID", "AKIAIOSFODNN7EXAMPLE", "api_key"},
      {"base32, 16 characters", "JBSWY3DPEHPK3PXP", "totp_seed"},
      {"base32, 15 characters", "JBSWY3DPEHPK3PX", "password"},
      {"base32 in lower case", "jbswy3dpehpk3pxp", "password"},
      {"base32 alphabet has no 0, 1, 8, 9", "JBSWY3DPEHPK3PX8", "password"},
      {"JSON Web Token shape", "eyJhbGciOi.eyJzdWIiOi.SflKxwRJ-_", "bearer_token"},
      {"empty middle piece", "eyJhbGciOi..SflKxwRJ", "password"},
      {"user and password", "alice:hunter2", "basic_auth"},
      {"colon and password only", ":hunter2", "password"},
      {"user and trailing colon", "alice:", "password"},
      {"web address with one colon", "https://example.com/path", "basic_auth"},
      {"web address with a port", "https://example.com:8443/path", "password"},
      {"32 hex digits", std::string(32, 'a'), "api_key"},
      {"31 hex digits", std::string(31, 'a'), "password"},
      {"32 characters with a dot", std::string(31, 'a') + ".", "password"},
      {"plain word", "correct horse", "password"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(secret_type_keyword(infer_secret_type_from_value(c.value)), c.expected) << c.name;
  }
}

TEST(SecretType, ChoosesBetweenExplicitTypeValuePathAndFieldName) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> explicit_type;
    std::string_view value;
    std::string_view path;
    std::string_view field;
    std::string_view expected;
  } cases[] = {
      {"explicit, any case", "API_KEY", "x", "", "", "api_key"},
      {"explicit unknown word", "wallet", "x", "", "", "custom"},
      {"explicit with spaces is not trimmed", " password ", "x", "", "", "custom"},
      {"empty explicit type is no type", "", "alice:pw", "", "", "basic_auth"},
      {"value beats path", std::nullopt, "AKIAIOSFODNN7EXAMPLE", "ssh/x", "", "api_key"},
      {"path word after a plain value", std::nullopt, "x", "prod/db-main", "", "database_url"},
      {"path segment api-key", std::nullopt, "x", "a/API-Key", "", "api_key"},
      {"first path word decides", std::nullopt, "x", "ssh-token/x", "", "ssh_key"},
      {"api_key is not a path word", std::nullopt, "x", "keys/api_key", "token", "bearer_token"},
      {"field name trimmed, any case", std::nullopt, "x", "a/b", " Private_Key\t", "ssh_key"},
      {"nothing matches", std::nullopt, "   ", "a/b", "note", "password"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(secret_type_keyword(infer_secret_type(c.explicit_type, c.value, c.path, c.field)),
              c.expected)
        << c.name;
  }
}

TEST(SecretType, RaisesClassificationFromStringFields) {
  Entry entry;
  entry.data.set("cert", json::JsonValue("-----BEGIN CERTIFICATE-----\nMIID"));
  entry.data.set("word", json::JsonValue("hello"));
  EXPECT_EQ(raise_entry_classification(entry), 4);

  Entry no_strings;
  json::JsonObject object;
  object.set("secret", json::JsonValue("-----BEGIN CERTIFICATE-----"));
  no_strings.data.set("totp", json::JsonValue(std::move(object)));
  no_strings.data.set("pin", json::JsonValue(json::JsonNumber::from_int(1234)));
  EXPECT_EQ(raise_entry_classification(no_strings), 0) << "only top-level strings count";

  Entry high;
  high.classification = 7;
  high.data.set("k", json::JsonValue("AKIAIOSFODNN7EXAMPLE"));
  EXPECT_EQ(raise_entry_classification(high), 7) << "never lowered";

  Entry negative;
  negative.classification = -5;
  negative.data.set("k", json::JsonValue(""));
  EXPECT_EQ(raise_entry_classification(negative), 2);
}

}  // namespace
}  // namespace quillbox::store
