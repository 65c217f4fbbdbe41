// dynamic generate end to end: the checks and the unlock come before the missing engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/cli_vault.hpp"

namespace quillbox::test {
namespace {

TEST(DynamicGenerate, ChecksAndUnlocksThenFindsNoEngine) {
  CliVault vault;
  const std::string engine = "Error: generate dynamic secret: dynamic secret engine not found\n";
  const std::vector<std::string> minimal = {"dynamic", "generate", "--engine",
                                            "aws-sts", "--role",   "ci"};
  const std::vector<std::string> options = {"dynamic", "generate", "--engine", "postgres",
                                            "--role",  "readonly", "--ttl",    "30m"};
  std::vector<std::string> elsewhere = {"--vault", (vault.home().home() / "nowhere").string()};
  elsewhere.insert(elsewhere.end(), minimal.begin(), minimal.end());
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::vector<std::string> env;
    int status;
    std::string err_prefix;
  };
  const Case cases[] = {
      {"unlocked", minimal, CliVault::passphrase_env(kVaultPassphrase), 1, engine},
      {"options change nothing", options, CliVault::passphrase_env(kVaultPassphrase), 1, engine},
      {"wrong passphrase", minimal, CliVault::passphrase_env("not the passphrase"), 1, "Error: "},
      {"not initialised", elsewhere, {}, 3, "Error: vault not initialized"},
  };
  for (const Case& c : cases) {
    RunResult run = vault.run(c.words, {}, c.env);
    EXPECT_EQ(run.exit_status, c.status) << c.name << ": " << run.err;
    EXPECT_TRUE(run.err.starts_with(c.err_prefix)) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, "") << c.name;
    if (std::string(c.name) == "wrong passphrase") {
      EXPECT_EQ(run.err.find("engine not found"), std::string::npos) << run.err;
    }
  }
}

}  // namespace
}  // namespace quillbox::test
