#include <gtest/gtest.h>

#include <string>

#include "core/agent_profile.hpp"
#include "core/config.hpp"
#include "core/config_error.hpp"

namespace quillbox::core {
namespace {

TEST(ConfigModel, DefaultsHoldTheBuiltInAgentsAndNoSections) {
  Config config = default_config("/home/user/.local/share/orvanel-vault");
  EXPECT_EQ(config.vault_dir, "/home/user/.local/share/orvanel-vault");
  EXPECT_EQ(config.default_agent, "default");
  EXPECT_EQ(config.session_timeout, ConfigDuration::from_seconds(15 * 60));
  EXPECT_EQ(config.session_max_lifetime, ConfigDuration::from_seconds(8 * 3600));
  EXPECT_EQ(config.auth_method, AuthMethod::kPassphrase);
  EXPECT_FALSE(config.use_touch_id.has_value());
  EXPECT_FALSE(config.profiles.has_value());
  EXPECT_TRUE(config.default_profile.empty());
  EXPECT_FALSE(config.vault || config.git || config.mcp || config.update || config.clipboard ||
               config.audit || config.logging || config.security);
  EXPECT_TRUE(config.scan_patterns.empty());
  EXPECT_TRUE(config.payment_policies.empty());
  EXPECT_EQ(config.agents, builtin_agent_profiles());
}

TEST(ConfigModel, SectionDefaults) {
  EXPECT_EQ(MCPConfig{}.port, 8080);
  EXPECT_EQ(MCPConfig{}.bind, "127.0.0.1");
  EXPECT_EQ(MCPConfig{}.http_token_file, "auto");
  EXPECT_EQ(OAuthConfig{}.refresh_token_ttl, ConfigDuration::from_seconds(2592000));
  EXPECT_EQ(AuditConfig{}.max_size_bytes, 104857600);
  EXPECT_EQ(GitConfig{}.commit_template, "Update from Orvanel Vault");
  EXPECT_EQ(VaultConfig{}.scrypt_work_factor, 18);
  EXPECT_TRUE(VaultConfig{}.auto_heal_zero_key);
  EXPECT_EQ(LoggingConfig{}.level, "warn");
}

TEST(ConfigModel, BuiltInAgentProfiles) {
  struct Case {
    const char* name;
    const char* skill_path;
    bool can_write;
    bool can_run_commands;
  } cases[] = {
      {"default", "", false, false},
      {"claude-code", "~/.claude/skills/quillbox/SKILL.md", true, true},
      {"codex", "~/.codex/skills/quillbox/AGENTS.md", false, true},
      {"hermes", "~/.hermes/skills/quillbox/SKILL.md", true, true},
      {"openclaw", "~/.openclaw/skills/quillbox/SKILL.md", true, true},
      {"opencode", "~/.opencode/skills/quillbox/SKILL.md", false, true},
  };
  AgentProfiles profiles = builtin_agent_profiles();
  ASSERT_EQ(profiles.size(), std::size(cases));
  for (const Case& c : cases) {
    ASSERT_TRUE(profiles.contains(c.name)) << c.name;
    EXPECT_TRUE(is_builtin_agent_name(c.name)) << c.name;
    AgentProfile expected;
    expected.approval_mode = "deny";
    expected.prompt_injection_mode = "off";
    expected.approval_timeout = ConfigDuration::from_seconds(300);
    expected.expose_value_tools = true;
    expected.skill_path = c.skill_path;
    expected.can_write = c.can_write;
    expected.can_run_commands = c.can_run_commands;
    EXPECT_EQ(profiles[c.name], expected) << c.name;
  }
  EXPECT_FALSE(is_builtin_agent_name("Default"));

  AgentProfile stand_in = default_agent_profile();
  EXPECT_EQ(stand_in.approval_mode, "deny");
  EXPECT_FALSE(stand_in.expose_value_tools);
  EXPECT_FALSE(stand_in.tier.has_value());
}

TEST(AgentTiers, PresetsOverwriteOnlyTheirFields) {
  const std::vector<std::string> standard_executables = {
      "curl", "git", "terraform", "npm", "node", "python", "python3", "docker", "kubectl"};
  struct Case {
    const char* tier;
    bool named;
    const char* approval_mode;
    bool gives_executables;
    // canWrite, canRunCommands, canManageConfig, canUseClipboard, canUseAutotype,
    // canReadValues, exposeValueTools, autoUnseal, requireApproval
    std::array<bool, 9> flags;
  } cases[] = {
      {"admin", true, "prompt", false, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"standard", true, "prompt", true, {0, 0, 0, 1, 1, 1, 0, 0, 1}},
      {"read-only", true, "deny", false, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"safe", false, nullptr, false, {}},
      {"Admin", false, nullptr, false, {}},
      {"", false, nullptr, false, {}},
  };
  for (const Case& c : cases) {
    AgentProfile start;
    start.tier = "kept";
    start.approval_mode = "none";
    start.can_write = start.auto_unseal = start.expose_payment_values = true;
    start.allowed_executables = {"make"};
    start.skill_path = "~/skill";
    AgentProfile profile = start;
    EXPECT_EQ(apply_agent_tier_defaults(profile, c.tier), c.named) << c.tier;
    EXPECT_EQ(agent_tier_defaults(c.tier).has_value(), c.named) << c.tier;
    if (!c.named) {
      EXPECT_EQ(profile, start) << c.tier;
      continue;
    }
    std::array<bool, 9> flags = {
        profile.can_write,          profile.can_run_commands, profile.can_manage_config,
        profile.can_use_clipboard,  profile.can_use_autotype, profile.can_read_values,
        profile.expose_value_tools, profile.auto_unseal,      profile.require_approval};
    EXPECT_EQ(flags, c.flags) << c.tier;
    EXPECT_EQ(profile.approval_mode, c.approval_mode) << c.tier;
    EXPECT_EQ(profile.allowed_executables,
              c.gives_executables ? standard_executables : start.allowed_executables)
        << c.tier;
    EXPECT_EQ(profile.tier, "kept") << c.tier;
    EXPECT_EQ(profile.skill_path, "~/skill") << c.tier;
    EXPECT_TRUE(profile.expose_payment_values) << c.tier;
  }
}

TEST(ConfigModel, ParsesTheEnumerations) {
  struct AuthCase {
    const char* text;
    std::optional<AuthMethod> expected;
    const char* error;
  } auth_cases[] = {
      {"", AuthMethod::kPassphrase, nullptr},
      {"   ", AuthMethod::kPassphrase, nullptr},
      {"PassPhrase", AuthMethod::kPassphrase, nullptr},
      {"Touch-ID", AuthMethod::kTouchId, nullptr},
      {" touch_id\n", AuthMethod::kTouchId, nullptr},
      {"\u00a0biometrics", AuthMethod::kTouchId, nullptr},
      {"BIOMETRIC", AuthMethod::kTouchId, nullptr},
      {"face id", std::nullopt, "invalid authMethod \"face id\" (valid: passphrase, touchid)"},
      {"Pin\t", std::nullopt, "invalid authMethod \"Pin\\t\" (valid: passphrase, touchid)"},
  };
  for (const AuthCase& c : auth_cases) {
    auto method = parse_auth_method(c.text);
    if (c.expected) {
      ASSERT_TRUE(method) << c.text;
      EXPECT_EQ(*method, *c.expected) << c.text;
    } else {
      ASSERT_FALSE(method) << c.text;
      EXPECT_EQ(method.error().kind, ConfigErrorKind::kValidation) << c.text;
      EXPECT_EQ(method.error().message(), c.error) << c.text;
    }
  }

  EXPECT_EQ(parse_value_approval_mode(" Required "), ValueApprovalMode::kRequired);
  EXPECT_EQ(parse_value_approval_mode("OFF"), ValueApprovalMode::kOff);
  EXPECT_EQ(parse_value_approval_mode(""), std::nullopt);
  EXPECT_EQ(parse_value_approval_mode("never"), std::nullopt);
  EXPECT_EQ(parse_approval_fallback("Device_Password"), ApprovalFallback::kDevicePassword);
  EXPECT_EQ(parse_approval_fallback("device-password"), std::nullopt);
  EXPECT_EQ(parse_approval_fallback(" none"), ApprovalFallback::kNone);
  EXPECT_EQ(parse_approval_fallback("PASSPHRASE_TTY"), ApprovalFallback::kPassphraseTty);
  EXPECT_EQ(parse_approval_fallback(""), std::nullopt);
}

TEST(ConfigModel, SetAuthMethodUpdatesBothLevels) {
  Config top_only = default_config("/v");
  ASSERT_TRUE(set_config_auth_method(top_only, "touchid"));
  EXPECT_EQ(top_only.auth_method, AuthMethod::kTouchId);
  EXPECT_EQ(top_only.use_touch_id, true);
  EXPECT_FALSE(top_only.vault.has_value());

  Config with_vault = default_config("/v");
  with_vault.vault.emplace();
  with_vault.vault->auth_method_unrecognised = "retina";
  ASSERT_TRUE(set_config_auth_method(with_vault, "Touch-ID"));
  EXPECT_EQ(with_vault.vault->auth_method, AuthMethod::kTouchId);
  EXPECT_TRUE(with_vault.vault->use_touch_id);
  EXPECT_FALSE(with_vault.vault->auth_method_unrecognised.has_value());

  ASSERT_TRUE(set_config_auth_method(with_vault, "passphrase"));
  EXPECT_EQ(with_vault.use_touch_id, false);
  EXPECT_FALSE(with_vault.vault->use_touch_id);

  Config unchanged = with_vault;
  auto failed = set_config_auth_method(with_vault, "pin");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "invalid authMethod \"pin\" (valid: passphrase, touchid)");
  EXPECT_EQ(with_vault, unchanged);
}

TEST(ConfigModel, FindsAgentsByExactName) {
  Config config = default_config("/v");
  ASSERT_NE(find_agent_config(config, "codex"), nullptr);
  EXPECT_EQ(find_agent_config(config, "codex")->skill_path, "~/.codex/skills/quillbox/AGENTS.md");
  EXPECT_EQ(find_agent_config(config, "Codex"), nullptr);
}

TEST(ConfigError, Messages) {
  struct Case {
    ConfigError error;
    const char* expected;
  } cases[] = {
      {ConfigError::read(IoError::from_errno(2)),
       "read config: No such file or directory (os error 2)"},
      {ConfigError::read(IoError::with_message("file exceeds 10 bytes")),
       "read config: file exceeds 10 bytes"},
      {ConfigError::serialize("bad"), "serialize config: bad"},
      {ConfigError::invalid("empty YAML stream"), "empty YAML stream"},
      {ConfigError::pre_write_hook("refused"), "refused"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.expected);
}

}  // namespace
}  // namespace quillbox::core
