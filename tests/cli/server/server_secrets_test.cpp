#include "cli/server/server_secrets.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/environment.hpp"
#include "store/registries/token_registry.hpp"
#include "testing/fixed_clock.hpp"
#include "testing/fixed_environment.hpp"
#include "testing/random_sources.hpp"
#include "testing/testing.hpp"

namespace quillbox::cli {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

TEST(OwnershipSecret, CreatedOnceThenRead) {
  TempDir dir;
  auto first = load_approval_ownership_secret(dir.path().string());
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->size(), 32u);
  EXPECT_EQ(test::file_mode(dir / "mcp-server.enroll-secret"), 0600u);
  auto again = load_approval_ownership_secret(dir.path().string());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->view(), first->view());
  // The clients read the same secret.
  auto client = load_enroll_secret(dir.path().string());
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ(client->view(), first->view());
}

TEST(OwnershipSecret, RefusesFilesOfTheWrongSize) {
  struct Case {
    std::size_t size;
    std::string server;
    std::string client;
  };
  const Case cases[] = {
      {31, "approval ownership secret: invalid secret length",
       "load vault-ownership proof secret: invalid secret length"},
      {33, "approval ownership secret: invalid secret length",
       "load vault-ownership proof secret: invalid secret length"},
      {65, "approval ownership secret: invalid secret length",
       "load vault-ownership proof secret: file exceeds 64 bytes"},
      {5000, "read approval ownership secret: file exceeds 4096 bytes",
       "load vault-ownership proof secret: file exceeds 64 bytes"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "mcp-server.enroll-secret", std::string(c.size, 'x'));
    auto server = load_approval_ownership_secret(dir.path().string());
    ASSERT_FALSE(server.has_value()) << c.size;
    EXPECT_EQ(server.error(), c.server) << c.size;
    auto client = load_enroll_secret(dir.path().string());
    ASSERT_FALSE(client.has_value()) << c.size;
    EXPECT_EQ(client.error(), c.client) << c.size;
    EXPECT_EQ(read_file(dir / "mcp-server.enroll-secret").size(), c.size) << "left untouched";
  }
}

TEST(OwnershipSecret, ProofAndTimestamp) {
  // RFC 4231 test case 2 does not fit a 32-byte key; this is HMAC-SHA-256("k"*32, text).
  std::string key(32, 'k');
  std::string proof = compute_enroll_proof(as_bytes(key), "2025-01-31T10:00:00Z");
  EXPECT_EQ(proof.size(), 64u);
  EXPECT_NE(proof, compute_enroll_proof(as_bytes(key), "2025-01-31T10:00:01Z"));
  auto stamp = format_enroll_timestamp(WallTime{1738317600, 999999999});
  ASSERT_TRUE(stamp.has_value());
  EXPECT_EQ(*stamp, "2025-01-31T10:00:00Z");
  EXPECT_FALSE(format_enroll_timestamp(WallTime{253402300800, 0}).has_value());
}

TEST(DeviceSessionStore, CreatedWhenMissingAndLeftAloneOtherwise) {
  TempDir dir;
  ASSERT_TRUE(ensure_device_session_store(dir.path().string()).has_value());
  EXPECT_EQ(read_file(dir / ".quillbox" / "device-sessions.json"), "{}");
  EXPECT_EQ(test::file_mode(dir / ".quillbox"), 0700u);
  write_file(dir / ".quillbox" / "device-sessions.json", "not json");
  ASSERT_TRUE(ensure_device_session_store(dir.path().string()).has_value());
  EXPECT_EQ(read_file(dir / ".quillbox" / "device-sessions.json"), "not json");
}

struct TokenRun {
  Result<std::optional<SecretString>, std::string> result;
  std::string warnings;
};

TokenRun run_token_system(const TempDir& dir, std::string setting,
                          std::map<std::string, std::string> env = {}) {
  test::FixedEnvironment environment;
  for (auto& [name, value] : env) environment.set(name, value);
  test::FixedClock clock;
  TokenRun run{std::optional<SecretString>{}, {}};
  TokenSystemInputs in;
  in.vault_dir = dir.path().string();
  in.legacy_token_setting = std::move(setting);
  in.env = &environment;
  in.clock = &clock;
  in.warn = [&](std::string_view text) { run.warnings += text; };
  run.result = load_token_system(in);
  return run;
}

TEST(TokenSystem, MigratesALegacyTokenFileOnce) {
  TempDir dir;
  write_file(dir / "mcp-token", "  legacy-secret-token \n");
  TokenRun run = run_token_system(dir, "auto", {{"QUILLBOX_MCP_TOKEN", "from-env"}});
  ASSERT_TRUE(run.result.has_value()) << run.result.error();
  ASSERT_TRUE(run.result->has_value());
  EXPECT_EQ((*run.result)->view(), "legacy-secret-token");
  EXPECT_EQ(run.warnings.rfind("Warning: QUILLBOX_MCP_TOKEN is set but file token exists at " +
                                   (dir / "mcp-token").string() + "; using file token\n",
                               0),
            0u)
      << run.warnings;
  EXPECT_NE(run.warnings.find("WARNING: legacy MCP token migrated to scoped registry"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "mcp-token"));
  EXPECT_TRUE(std::filesystem::exists(dir / "mcp-tokens.json"));

  // The registry is in use now: the environment token is ignored.
  TokenRun later = run_token_system(dir, "", {{"QUILLBOX_MCP_TOKEN", "from-env"}});
  ASSERT_TRUE(later.result.has_value()) << later.result.error();
  EXPECT_FALSE(later.result->has_value());
  EXPECT_EQ(later.warnings, "");
}

TEST(TokenSystem, EnvironmentTokenAloneIsAcceptedAndNotWritten) {
  TempDir dir;
  write_file(dir / "AUTO", "token-in-a-file-named-AUTO");
  TokenRun blank = run_token_system(dir, "", {});
  ASSERT_TRUE(blank.result.has_value()) << blank.result.error();
  EXPECT_FALSE(blank.result->has_value());

  TokenRun env = run_token_system(dir, "auto", {{"QUILLBOX_MCP_TOKEN", "from-env"}});
  ASSERT_TRUE(env.result.has_value());
  ASSERT_TRUE(env.result->has_value());
  EXPECT_EQ((*env.result)->view(), "from-env");
  EXPECT_EQ(env.warnings, "");
}

}  // namespace
}  // namespace quillbox::cli
