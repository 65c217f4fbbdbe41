// The "_config/" area holds the secrets config.yaml refers to: no command writes or removes
// there, whichever spelling of the name it is given, and the stored entry stays as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/cli_entries.hpp"
#include "testing/cli_vault.hpp"

namespace quillbox::test {
namespace {

constexpr std::string_view kStored = R"({"data":{"token":"t-0123456789"}})";

class ConfigArea : public SharedCliVaultTest {};

TEST_F(ConfigArea, NoCommandWritesOrRemovesThere) {
  vault_->write_entry("_config/agents/bot", kStored);
  std::string before = stored_data(*vault_, "_config/agents/bot");
  ASSERT_FALSE(before.empty());
  TempDir files;
  write_file(files / "cert.pem", "-----BEGIN CERTIFICATE-----\n");

  struct Case {
    std::vector<std::string> words;
    std::string refusal;
  };
  const Case cases[] = {
      {{"add", "_config/new", "--value", "Qv7#mL2!xR9$wT4k"}, "cannot write entry _config/new"},
      {{"add", "/_config//other", "--value", "Qv7#mL2!xR9$wT4k"},
       "cannot write entry /_config//other"},
      {{"delete", "_config/agents/bot", "--yes"}, "cannot delete entry _config/agents/bot"},
      {{"delete", "_config\\agents\\bot", "--yes"}, "cannot delete entry _config\\agents\\bot"},
      {{"edit", "_config/agents/bot"}, "cannot edit entry _config/agents/bot"},
      {{"file", "add", "_config/agents/bot", "--field", "cert", "--from",
        (files / "cert.pem").string()},
       "cannot write entry _config/agents/bot"},
  };
  std::vector<std::string> env = CliVault::passphrase_env(kVaultPassphrase);
  env.emplace_back("EDITOR=true");
  for (const Case& c : cases) {
    RunResult run = vault_->run(c.words, "", env);
    EXPECT_NE(run.exit_status, 0) << c.words[0] << ": " << run.out;
    EXPECT_THAT(run.err,
                ::testing::HasSubstr(c.refusal +
                                     ": the \"_config/\" prefix is reserved for config secrets"))
        << c.words[0];
  }
  EXPECT_EQ(stored_data(*vault_, "_config/agents/bot"), before);
  EXPECT_EQ(stored_data(*vault_, "_config/new"), "");
  RunResult listed = vault_->run_unlocked({"list"});
  EXPECT_THAT(listed.out, ::testing::Not(::testing::HasSubstr("_config/new")));
}

}  // namespace
}  // namespace quillbox::test
