#include "sync/credential_paths.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillbox::sync {
namespace {

TEST(CredentialPaths, ClassifiesByNameAndSegment) {
  using C = CredentialPathClass;
  struct Case {
    std::string path;
    std::optional<C> cls;
  };
  const Case cases[] = {
      {"config.yaml", C::kConfigFile},
      {"sub/config.yaml", C::kConfigFile},
      {"config.json", C::kConfigFile},
      {"./\\config.yaml", C::kConfigFile},
      {"identity.age", std::nullopt},
      {"manifest.age", std::nullopt},
      {"entries/ab.age", std::nullopt},
      {".search-index", std::nullopt},
      {".runtime-access.lock", C::kRuntimeAccess},
      {"mcp-tokens.json", C::kToken},
      {"mcp-tokens/x", C::kToken},
      {"a.token", C::kToken},
      {"mcp-server.enroll-secret", C::kServerSecret},
      {"mcp-server.key", C::kServerSecret},
      {"audit-hmac-key", C::kServerSecret},
      {"audit-hmac-key.rotated.0a1b2c3d", C::kServerSecret},
      {"mcp-server.crt", std::nullopt},
      {".quillbox/devices.json", C::kVaultState},
      {"notes.conflict-laptop.age", C::kConflictCopy},
      {".conflict-x.age", std::nullopt},
      {"config.yaml.pre-migration.1", C::kConfigPreMigration},
      {"x.bak", C::kConfigBackup},
      {"identity-legacy.age", C::kIdentityVariant},
      {".git/config", C::kGitDirectory},
      {"q.log", C::kLog},
      {".lock", C::kLock},
      {"entries/x.lock", C::kLock},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_credential_path(c.path), c.cls) << c.path;
  EXPECT_EQ(classify_credential_path("old.bak/entries/x.age"), std::nullopt);
  EXPECT_EQ(is_credential_path("old.bak/entries/x.age"), C::kConfigBackup);
  EXPECT_EQ(credential_path_class_name(C::kConfigBackup), "config-backup");
  EXPECT_EQ(credential_path_class_name(C::kVaultState), "quillbox-state");
}

TEST(CredentialPaths, SyncPathsAndHelpers) {
  for (const char* accepted : {"entries/x.age", "templates/a/b.tmpl", "versions/1", ".gitignore"}) {
    EXPECT_TRUE(is_vault_sync_path(accepted)) << accepted;
  }
  for (const char* refused : {"entries", "entries/../config.yaml", "notes.txt", "config.yaml"}) {
    EXPECT_FALSE(is_vault_sync_path(refused)) << refused;
  }
  EXPECT_TRUE(is_mcp_token_path("./mcp-tokens.json"));
  EXPECT_TRUE(is_config_yaml_path("/config.yaml"));
  EXPECT_EQ(quarantine_relative_path(".quarantine/a/b"), "a/b");
  EXPECT_EQ(quarantine_relative_path(".quarantine/"), std::nullopt);
  EXPECT_EQ(split_vault_relative_path("././/dir/"),
            (std::pair<std::string, std::string>{"dir/", ""}));
}

}  // namespace
}  // namespace quillbox::sync
