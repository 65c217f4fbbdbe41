// The configuration-secret migration from the command line, and `config get` of what it left,
// end to end through the built binary with a vault made by `init`.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/cli_vault.hpp"
#include "testing/testing.hpp"

namespace quillbox::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSecretConfig =
    "mcp:\n  perplexity:\n    api_key: pplx-live-0123456789\n";
constexpr std::string_view kReference = "quillbox://_config/perplexity/api_key#credential";

TEST(ConfigMigrateSecrets, DefersWhileLockedAndMovesOnceUnlocked) {
  CliVault vault;
  std::string config = read_file(vault.at("config.yaml")) + std::string(kSecretConfig);
  write_file(vault.at("config.yaml"), config);

  RunResult locked = vault.run({"config", "migrate-secrets", "--json"});
  EXPECT_EQ(locked.exit_status, 0) << locked.err;
  EXPECT_EQ(locked.out,
            "{\"deferred\":\"vault locked (config secrets stay plaintext until a command can "
            "unlock)\",\"migrated\":[],\"phase\":null,\"terminal_journal_removed\":false,"
            "\"untracked\":[]}\n");
  EXPECT_EQ(read_file(vault.at("config.yaml")), config);

  RunResult moved = vault.run_unlocked({"config", "migrate-secrets"});
  EXPECT_EQ(moved.exit_status, 0) << moved.err;
  EXPECT_EQ(moved.out, "migrated: mcp.perplexity.api_key\nphase: complete\n");
  std::string rewritten = read_file(vault.at("config.yaml"));
  EXPECT_EQ(rewritten.find("pplx-live"), std::string::npos) << rewritten;
  EXPECT_NE(rewritten.find(kReference), std::string::npos) << rewritten;
  // The finished journal stays until a later unlocked run has checked its evidence.
  EXPECT_NE(read_file(vault.at(".config-secret-migration.json")).find("\"complete\""),
            std::string::npos);

  // The reference prints as it is; revealing it reads the entry under an approval.
  RunResult shown = vault.run({"config", "get", "mcp.perplexity.api_key"});
  EXPECT_EQ(shown.exit_status, 0) << shown.err;
  EXPECT_EQ(shown.out, std::string(kReference) + "\n");
  RunResult revealed = vault.run_unlocked({"config", "get", "--reveal", "mcp.perplexity.api_key"});
  EXPECT_EQ(revealed.exit_status, 0) << revealed.err;
  EXPECT_EQ(revealed.out, "pplx-live-0123456789\n");
  RunResult no_session = vault.run({"config", "get", "--reveal", "mcp.perplexity.api_key"});
  EXPECT_EQ(no_session.exit_status, 4) << no_session.err;
  EXPECT_EQ(no_session.out, "");
  EXPECT_NE(no_session.err.find("Error: vault locked: "), std::string::npos) << no_session.err;
}

TEST(ConfigMigrateSecrets, RunsBeforeOtherCommandsAndStopsThemOnConflict) {
  CliVault vault;
  std::string config = read_file(vault.at("config.yaml")) + std::string(kSecretConfig);
  write_file(vault.at("config.yaml"), config);
  RunResult listed = vault.run_unlocked({"config", "list"});
  EXPECT_EQ(listed.exit_status, 0) << listed.err;
  EXPECT_NE(listed.out.find(kReference), std::string::npos) << listed.out;

  write_file(vault.at("config.yaml"), config + "---\nsecond: 1\n");
  RunResult stopped = vault.run_unlocked({"config", "list"});
  EXPECT_EQ(stopped.exit_status, 9);
  EXPECT_EQ(stopped.out, "");
  EXPECT_TRUE(stopped.err.starts_with(
      "Error: config secret migration conflict (config_migration_conflict): the stream holds "
      "more than one YAML document"))
      << stopped.err;
  // The explicit run words the same conflict.
  RunResult explicit_run = vault.run({"config", "migrate-secrets"});
  EXPECT_EQ(explicit_run.exit_status, 9);
  // The access interface answers it in its envelope.
  RunResult access = vault.run({"access", "fields", "x"});
  EXPECT_EQ(access.exit_status, 9);
  EXPECT_TRUE(access.out.starts_with(
      "{\"schema_version\":1,\"error\":{\"code\":\"config_migration_conflict\""))
      << access.out;
}

TEST(ConfigGetCommand, SecretBearingValueIsReleasedThroughTheGate) {
  CliVault vault;
  std::string config = read_file(vault.at("config.yaml")) + std::string(kSecretConfig);
  write_file(vault.at("config.yaml"), config);
  // Locked: the migration defers, and the value gate (not required here) releases the value.
  RunResult r = vault.run({"config", "get", "mcp.perplexity.api_key"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "pplx-live-0123456789\n");

  // With approvals required and no terminal to ask on, nothing is printed.
  write_file(vault.at("config.yaml"), config + "security:\n  value_approval: required\n");
  r = vault.run({"config", "get", "mcp.perplexity.api_key"});
  EXPECT_NE(r.exit_status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Error: "), std::string::npos);
}

}  // namespace
}  // namespace quillbox::test
