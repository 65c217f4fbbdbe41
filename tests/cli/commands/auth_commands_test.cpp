// auth set, auth status and migrate session end to end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config_read.hpp"
#include "testing/cli_vault.hpp"
#include "testing/command_lines.hpp"

namespace quillbox::test {
namespace {

std::string stderr_line(const std::string& line) { return line + "\n"; }

struct Case {
  std::vector<std::string> words;
  int status;
  std::string out;
  std::string err;
};

void expect_runs(const CliVault& vault, std::span<const Case> cases) {
  for (const Case& c : cases) {
    RunResult r = vault.run(c.words);
    EXPECT_EQ(r.exit_status, c.status) << joined(c.words) << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << joined(c.words);
    EXPECT_EQ(r.err, c.err) << joined(c.words);
  }
}

TEST(AuthSetCommand, OnlyThePassphraseCanBeSet) {
  CliVault vault;
  // A vault that asked for Touch ID the older way.
  std::string config = read_file(vault.at("config.yaml"));
  write_file(vault.at("config.yaml"), config + "useTouchID: true\n");
  const std::string touch_id =
      "Error: touch ID is not available in this Orvanel Vault build or on this machine";
  const Case refusals[] = {
      {{"auth", "set", "Biometric"}, 1, "", stderr_line(touch_id)},
      {{"auth", "set", "touch-id"}, 1, "", stderr_line(touch_id)},
      {{"auth", "set", "pin"},
       1,
       "",
       stderr_line("Error: invalid authMethod \"pin\" (valid: passphrase, touchid)")},
  };
  expect_runs(vault, refusals);
  EXPECT_EQ(read_file(vault.at("config.yaml")), config + "useTouchID: true\n");

  const Case sets[] = {
      {{"auth", "set", "PASSPHRASE"}, 0, "Auth method set to passphrase\n", ""},
      {{"--quiet", "auth", "set", "passphrase"}, 0, "", ""},
  };
  expect_runs(vault, sets);
  auto saved = core::load_config(vault.at("config.yaml").string());
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_EQ(saved->auth_method, core::AuthMethod::kPassphrase);
  EXPECT_EQ(saved->use_touch_id, std::optional<bool>(false));
  ASSERT_TRUE(saved->vault.has_value());
  EXPECT_EQ(saved->vault->auth_method, core::AuthMethod::kPassphrase);
}

TEST(AuthStatusCommand, TextJsonAndTheMemoryCache) {
  CliVault vault;
  const std::string dir = vault.dir().string();
  const Case cases[] = {
      {{"auth", "status"},
       0,
       "Vault: " + dir +
           "\nAuth method: passphrase\nTouch ID available: false\nSession cache: memory "
           "(persistent: false)\nKeyring health: unavailable\n",
       ""},
      {{"auth", "status", "--json"},
       0,
       "{\"cache\":{\"backend\":\"memory\",\"persistent\":false,\"message\":\"This build uses a "
       "memory-only session cache.\"},\"keyringHealth\":\"unavailable\",\"method\":"
       "\"passphrase\",\"touchIDAvailable\":false,\"vault\":\"" +
           dir + "\"}\n",
       ""},
      {{"--quiet", "auth", "status"}, 0, "", ""},
  };
  expect_runs(vault, cases);

  // The method follows the top-level setting.
  std::string config = read_file(vault.at("config.yaml"));
  config.replace(config.rfind("authMethod: passphrase"), 22, "authMethod: touchid");
  write_file(vault.at("config.yaml"), config);
  RunResult touch = vault.run({"auth", "status"});
  EXPECT_NE(touch.out.find("Auth method: touchid\n"), std::string::npos) << touch.out;
}

// Without a reachable system keyring unlock keeps its session in memory: status says the same.
TEST(AuthStatusCommand, NamesTheCacheUnlockWouldUse) {
  CliVault vault;
  const std::vector<std::string> env = {"QUILLBOX_TEST_KEYRING", "CI", "GITHUB_ACTIONS", "HEADLESS",
                                        "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"};
  RunResult text = vault.run({"auth", "status"}, "", env);
  EXPECT_EQ(text.exit_status, 0) << text.err;
  EXPECT_NE(text.out.find("\nSession cache: memory (persistent: false)\nKeyring health: "
                          "unavailable\n"),
            std::string::npos)
      << text.out;
  RunResult json = vault.run({"auth", "status", "--json"}, "", env);
  EXPECT_NE(json.out.find(R"("cache":{"backend":"memory","persistent":false,"message":"OS )"
                          R"(keyring unavailable. Sessions are stored in process memory only."})"),
            std::string::npos)
      << json.out;
}

TEST(AuthStatusCommand, JsonEscapesTheLineSeparators) {
  QuillboxHome home;
  std::string dir = home.make_vault("a\u2028b", "{}\n").string();
  RunResult r = home.run({"--vault", dir, "auth", "status", "--json"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("\"vault\":\"" + home.home().string() + "/a\\u2028b\"}\n"),
            std::string::npos)
      << r.out;
}

TEST(AuthCommands, UninitialisedVaultGivesStatusOne) {
  QuillboxHome home;
  std::string missing = (home.home() / "nowhere").string();
  const std::string not_initialized =
      stderr_line("Error: vault not initialized. Run 'quillbox init' first");
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"auth", "status"}, {"auth", "set", "passphrase"}}) {
    std::vector<std::string> line = {"--vault", missing};
    line.insert(line.end(), words.begin(), words.end());
    RunResult r = home.run(line);
    EXPECT_EQ(r.exit_status, 1) << joined(words);
    EXPECT_EQ(r.err, not_initialized) << joined(words);
  }
}

TEST(MigrateSessionCommand, NothingToMigrate) {
  QuillboxHome home;
  const std::string nothing = "No legacy plaintext session found. Nothing to migrate.\n";
  // The vault need not exist.
  std::string dir = (home.home() / "nowhere").string();
  const std::vector<std::vector<std::string>> lines = {
      {"--vault", dir, "migrate", "session"}, {"--vault", dir, "migrate", "session", "--dry-run"}};
  for (const auto& words : lines) {
    RunResult r = home.run(words);
    EXPECT_EQ(r.exit_status, 0) << joined(words) << r.err;
    EXPECT_EQ(r.out, nothing) << joined(words);
  }
  RunResult quiet = home.run({"--quiet", "--vault", dir, "migrate", "session"});
  EXPECT_EQ(quiet.out, "");
}

}  // namespace
}  // namespace quillbox::test
