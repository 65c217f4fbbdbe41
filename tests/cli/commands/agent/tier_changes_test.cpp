// agent upgrade and migrate v4 through the built binary: the change table, the refusals before
// anything is written, the confirmation rules, the backup, and capabilities that stay as they
// were when a profile only gains its inferred tier.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/config_read.hpp"
#include "testing/quillbox_home.hpp"
#include "testing/testing.hpp"

namespace quillbox::test {
namespace {

class TierChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    vault_ = home_.make_vault("vault",
                              "agents:\n"
                              "  bot:\n    tier: safe\n"
                              "  boss:\n    tier: admin\n"
                              "  old-admin:\n    canRunCommands: true\n    canWrite: true\n"
                              "  old-writer:\n    canWrite: true\n    max_reads_per_day: 3\n"
                              "  old-reader:\n    canReadValues: true\n"
                              "  odd:\n    tier: whatever\n"
                              "  blank:\n    tier: \"\"\n");
  }
  RunResult run(const std::vector<std::string>& words, std::string_view input = {}) const {
    return home_.run(words, {"QUILLBOX_VAULT=" + vault_.string()}, input);
  }
  std::string config() const { return read_file(vault_ / "config.yaml"); }
  core::AgentProfiles agents() const {
    auto parsed = core::parse_config(config());
    EXPECT_TRUE(parsed.has_value());
    return parsed ? parsed->agents : core::AgentProfiles{};
  }

  QuillboxHome home_;
  std::filesystem::path vault_;
};

TEST_F(TierChanges, UpgradeRefusesBeforeWritingAnything) {
  std::string before = config();
  struct Case {
    std::vector<std::string> words;
    std::string err;
  };
  const Case cases[] = {
      {{"agent", "upgrade", "bot", "--tier", "Safe"},
       "Error: invalid tier Safe: valid values are safe, standard, admin\n"},
      {{"agent", "upgrade", "bot"}, "Error: --tier is required (valid: safe, standard, admin)\n"},
      {{"agent", "upgrade", "bot", "x", "--tier", "admin"},
       "Error: accepts 1 arg(s), received 2\n"},
      {{"agent", "upgrade", "bot", "--tier", "admin", "--yes"},
       "Error: --reason is required when using --yes\n"},
      {{"agent", "upgrade", "ghost", "--tier", "admin"},
       "Error: agent ghost not found in config\n"},
      {{"agent", "upgrade", "boss", "--tier", "admin"},
       "Error: agent boss is already at tier admin\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run(c.words);
    EXPECT_EQ(r.exit_status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  RunResult biometric =
      run({"agent", "upgrade", "bot", "--tier", "admin", "--yes", "--reason", "r"});
  EXPECT_EQ(biometric.exit_status, 1);
  EXPECT_NE(biometric.err.find("Reason:  r\n"), std::string::npos) << biometric.err;
  EXPECT_NE(biometric.err.find("Error: biometric verification is required for non-interactive "
                               "tier upgrades on this platform.\nRe-run with --no-biometric"),
            std::string::npos)
      << biometric.err;
  // Standard input is not a terminal: the question is not asked and the answer is no.
  RunResult canceled = run({"agent", "upgrade", "bot", "--tier", "standard"}, "y\n");
  EXPECT_EQ(canceled.exit_status, 0) << canceled.err;
  EXPECT_NE(canceled.err.find("Biometric verification is not available"), std::string::npos);
  EXPECT_EQ(canceled.err.substr(canceled.err.size() - 18), "Upgrade canceled.\n");
  RunResult dry =
      run({"agent", "upgrade", "bot", "--tier", "admin", "--dry-run", "--rotate-token"});
  EXPECT_EQ(dry.exit_status, 0);
  EXPECT_EQ(dry.err.substr(dry.err.size() - 30), "[DRY-RUN] No changes written.\n");
  EXPECT_EQ(config(), before);
  EXPECT_FALSE(std::filesystem::exists(vault_ / "mcp-tokens.json"));
}

TEST_F(TierChanges, UpgradeAppliesThePresetsAndRotatesTheToken) {
  ASSERT_EQ(run({"agent", "token", "new", "bot"}).exit_status, 0);
  RunResult r = run({"agent", "upgrade", "bot", "--tier", "safe", "--yes", "--reason", "audit",
                     "--no-biometric", "--rotate-token"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(
      r.err.find("Agent:   bot\nCurrent: safe\nTarget:  read-only\nReason:  audit\n\n"
                 "Tier changes:\n  FIELD                    CURRENT                  NEW\n  " +
                 std::string(72, '-') + "\n"),
      std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("  canWrite                false                    false (unchanged)\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("\u2713 Profile for bot upgraded to read-only\n"), std::string::npos);
  EXPECT_EQ(agents().at("bot").tier, "read-only");
  // The new token goes to the agent's token file, never to the screen; the old one is revoked in
  // the same write. The profile names no skill file: no skill line.
  std::filesystem::path token_file = vault_ / "mcp-tokens" / "bot.token";
  ASSERT_TRUE(std::filesystem::exists(token_file));
  EXPECT_EQ(std::filesystem::status(token_file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::string token = read_file(token_file);
  while (!token.empty() && token.back() == '\n') token.pop_back();
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(r.out.find(token), std::string::npos) << "the raw token was printed";
  EXPECT_EQ(r.err.find(token), std::string::npos) << "the raw token was printed";
  EXPECT_NE(r.out.find("\u2713 Token rotated: " + token_file.string() + " (id=tok-"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Skill refresh"), std::string::npos) << r.out;
  RunResult listed = run({"agent", "token", "list", "bot"});
  EXPECT_NE(listed.out.find("upgrade-bot-read-only"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(" revoked\n"), std::string::npos) << listed.out;
}

// The agent's managed skill file is re-rendered for the new tier; a file that is not ours is left
// alone with a warning and the upgrade still succeeds.
TEST_F(TierChanges, UpgradeRefreshesTheManagedSkillFile) {
  std::filesystem::path skill = home_.home() / "skills" / "codex.md";
  std::filesystem::create_directories(skill.parent_path());
  write_file(vault_ / "config.yaml",
             "agents:\n  codex:\n    tier: safe\n    skillPath: ~/skills/codex.md\n");
  write_file(skill, "---\nmanaged_by: orvanel\n---\nold body\n");
  RunResult r = run({"agent", "upgrade", "codex", "--tier", "standard", "--yes", "--reason", "r",
                     "--no-biometric"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("\u2713 Skill refreshed at " + skill.string() + "\n"), std::string::npos)
      << r.out;
  EXPECT_NE(read_file(skill).find("managed_profile_tier: standard\n"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(skill.string() + ".bak"));

  write_file(skill, "my own notes\n");
  r = run({"agent", "upgrade", "codex", "--tier", "admin", "--yes", "--reason", "r",
           "--no-biometric"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("\u26a0 Skill refresh: skill file exists without managed sentinel: " +
                       skill.string() + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(read_file(skill), "my own notes\n");
  EXPECT_EQ(agents().at("codex").tier, "admin");
}

TEST_F(TierChanges, MigrateV4InfersTiersAfterABackup) {
  std::string before = config();
  core::AgentProfiles old = agents();
  const std::string list =
      "Found 10 agent profile(s) without tier fields:\n  blank \u2192 safe\n"
      "  claude-code \u2192 admin\n  codex \u2192 admin\n  default \u2192 safe\n"
      "  hermes \u2192 admin\n  old-admin \u2192 admin\n  old-reader \u2192 safe\n"
      "  old-writer \u2192 standard\n  openclaw \u2192 admin\n  opencode \u2192 admin\n";
  RunResult dry = run({"migrate", "v4", "--dry-run", "--yes"});
  EXPECT_EQ(dry.out, list + "Dry-run: no changes written.\n");
  RunResult yes_word = run({"migrate", "v4"}, "yes\n");
  EXPECT_EQ(yes_word.exit_status, 0);
  EXPECT_EQ(yes_word.err, "Migrate agent profiles to v4.0 format (y/N): Canceled\n");
  RunResult eof = run({"migrate", "v4"});
  EXPECT_EQ(eof.exit_status, 1);
  EXPECT_NE(eof.err.find("Error: read confirmation: EOF\n"), std::string::npos) << eof.err;
  EXPECT_EQ(config(), before);

  RunResult quiet = run({"--quiet", "migrate", "v4", "-y"});
  ASSERT_EQ(quiet.exit_status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  std::size_t backups = 0;
  for (const auto& f : std::filesystem::directory_iterator(vault_)) {
    if (f.path().filename().string().rfind("config.yaml.v3-backup-", 0) == 0) {
      ++backups;
      EXPECT_EQ(read_file(f.path()), before);
    }
  }
  EXPECT_EQ(backups, 1u);
  core::AgentProfiles now = agents();
  EXPECT_EQ(now.at("old-admin").tier, "admin");
  EXPECT_EQ(now.at("old-writer").tier, "standard");
  EXPECT_EQ(now.at("old-reader").tier, "safe");
  EXPECT_EQ(now.at("odd").tier, "whatever");
  EXPECT_EQ(now.at("claude-code").tier, "admin");
  // Gaining a tier widens nothing: every capability reads back as before.
  for (const char* name : {"old-admin", "old-writer", "old-reader", "claude-code", "default"}) {
    core::AgentProfile expected = old.at(name);
    expected.tier = now.at(name).tier;
    EXPECT_EQ(now.at(name).can_manage_config, expected.can_manage_config) << name;
    EXPECT_EQ(now.at(name).can_use_clipboard, expected.can_use_clipboard) << name;
    EXPECT_EQ(now.at(name).can_read_values, expected.can_read_values) << name;
    EXPECT_EQ(now.at(name).auto_unseal, expected.auto_unseal) << name;
    EXPECT_EQ(now.at(name).max_reads_per_day, expected.max_reads_per_day) << name;
  }
  EXPECT_EQ(run({"migrate", "v4"}).out, "All profiles already have tier fields.\n");
}

}  // namespace
}  // namespace quillbox::test
