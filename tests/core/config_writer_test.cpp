#include "core/config_writer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <set>

#include "base/config_write_gate.hpp"
#include "core/agent_profile.hpp"
#include "core/config_read.hpp"
#include "testing/fault_file_ops.hpp"
#include "testing/testing.hpp"

namespace quillbox::core {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename());
  return names;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// No agents, no sections, empty texts, zero durations.
Config bare() {
  Config config;
  config.agents.clear();
  config.default_agent.clear();
  config.session_timeout = {};
  config.session_max_lifetime = {};
  return config;
}

Config with_agent(std::string name, AgentProfile profile) {
  Config config = bare();
  config.agents.emplace(std::move(name), std::move(profile));
  return config;
}

TEST(RenderConfigYaml, DefaultConfiguration) {
  EXPECT_EQ(render_config_yaml(default_config("/home/user/.local/share/orvanel-vault")),
            "agents:\n"
            "    claude-code:\n"
            "        approvalMode: deny\n"
            "        canWrite: true\n"
            "        canRunCommands: true\n"
            "        exposeValueTools: true\n"
            "        autoUnseal: false\n"
            "        skillPath: ~/.claude/skills/quillbox/SKILL.md\n"
            "    codex:\n"
            "        approvalMode: deny\n"
            "        canWrite: false\n"
            "        canRunCommands: true\n"
            "        exposeValueTools: true\n"
            "        autoUnseal: false\n"
            "        skillPath: ~/.codex/skills/quillbox/AGENTS.md\n"
            "    default:\n"
            "        approvalMode: deny\n"
            "        canWrite: false\n"
            "        canRunCommands: false\n"
            "        exposeValueTools: true\n"
            "        autoUnseal: false\n"
            "    hermes:\n"
            "        approvalMode: deny\n"
            "        canWrite: true\n"
            "        canRunCommands: true\n"
            "        exposeValueTools: true\n"
            "        autoUnseal: false\n"
            "        skillPath: ~/.hermes/skills/quillbox/SKILL.md\n"
            "    openclaw:\n"
            "        approvalMode: deny\n"
            "        canWrite: true\n"
            "        canRunCommands: true\n"
            "        exposeValueTools: true\n"
            "        autoUnseal: false\n"
            "        skillPath: ~/.openclaw/skills/quillbox/SKILL.md\n"
            "    opencode:\n"
            "        approvalMode: deny\n"
            "        canWrite: false\n"
            "        canRunCommands: true\n"
            "        exposeValueTools: true\n"
            "        autoUnseal: false\n"
            "        skillPath: ~/.opencode/skills/quillbox/SKILL.md\n"
            "vaultDir: /home/user/.local/share/orvanel-vault\n"
            "defaultAgent: default\n"
            "sessionTimeout: 15m0s\n"
            "sessionMaxLifetime: 8h0m0s\n"
            "authMethod: passphrase\n");
}

TEST(RenderConfigYaml, EmptyConfigurationIsOneLine) {
  EXPECT_EQ(render_config_yaml(bare()), "authMethod: passphrase\n");
}

AgentProfile standard_profile() {
  AgentProfile profile;
  profile.tier = "standard";
  apply_agent_tier_defaults(profile, "standard");
  return profile;
}

constexpr std::string_view kStandardHead =
    "agents:\n"
    "    agent-x:\n"
    "        tier: standard\n"
    "        approvalMode: prompt\n"
    "        canWrite: false\n"
    "        canRunCommands: false\n"
    "        canManageConfig: false\n"
    "        canUseClipboard: true\n"
    "        canUseAutotype: true\n"
    "        canReadValues: true\n"
    "        exposeValueTools: false\n"
    "        autoUnseal: false\n"
    "        requireApproval: true\n";

TEST(RenderConfigYaml, TierProfilesWriteWhatThePresetWouldChange) {
  EXPECT_EQ(render_config_yaml(with_agent("agent-x", standard_profile())),
            std::string(kStandardHead) +
                "        allowedExecutables:\n"
                "            - curl\n            - git\n            - terraform\n"
                "            - npm\n            - node\n            - python\n"
                "            - python3\n            - docker\n            - kubectl\n"
                "authMethod: passphrase\n");

  AgentProfile emptied = standard_profile();
  emptied.allowed_executables.clear();
  EXPECT_EQ(
      render_config_yaml(with_agent("agent-x", emptied)),
      std::string(kStandardHead) + "        allowedExecutables: []\nauthMethod: passphrase\n");

  AgentProfile no_mode = standard_profile();
  no_mode.approval_mode.reset();
  no_mode.allowed_executables.clear();
  const std::string text = render_config_yaml(with_agent("agent-x", no_mode));
  EXPECT_NE(text.find("        approvalMode: null\n"), std::string::npos) << text;
}

TEST(RenderConfigYaml, ApprovalTimeouts) {
  struct Case {
    std::string_view name;
    std::string agent;
    ConfigDuration timeout;
    bool explicit_zero;
    std::string_view line;  // empty: no approvalTimeout line
  };
  const Case cases[] = {
      {"built-in at five minutes", "codex", kBuiltinApprovalTimeout, false, ""},
      {"built-in a nanosecond over", "codex", {300, 1}, false, "5m0.000000001s"},
      {"other agent at five minutes", "mine", kBuiltinApprovalTimeout, false, "5m0s"},
      {"nanoseconds only", "mine", {0, 1500}, false, "1.5\u00b5s"},
      {"zero", "mine", {}, false, ""},
      {"explicit zero", "codex", {}, true, "0s"},
  };
  for (const Case& c : cases) {
    Config config = bare();
    AgentProfile& profile = config.agents[c.agent];
    profile.approval_timeout = c.timeout;
    profile.approval_timeout_explicit_zero = c.explicit_zero;
    const std::string text = render_config_yaml(config);
    const std::size_t at = text.find("approvalTimeout: ");
    if (c.line.empty()) {
      EXPECT_EQ(at, std::string::npos) << c.name << "\n" << text;
    } else {
      EXPECT_NE(text.find("        approvalTimeout: " + std::string(c.line) + "\n"),
                std::string::npos)
          << c.name << "\n"
          << text;
    }
  }
}

TEST(RenderConfigYaml, MapsInTheEarlierLibrarysKeyOrder) {
  Config config = bare();
  for (const char* name : {"agent10", "b", "agent2", "B", "agent1"}) config.agents[name];
  config.profiles.emplace();
  (*config.profiles)["work2"].vault = "~/w2";
  (*config.profiles)["work10"];
  AgentProfile& tools = config.agents["agent1"];
  tools.per_tool_redact_fields = {{"t10", {"x"}}, {"t9", {}}};
  tools.dynamic_providers = {{"aws", {"role", ""}}};
  EXPECT_EQ(render_config_yaml(config),
            "agents:\n"
            "    B:\n        canWrite: false\n        exposeValueTools: false\n"
            "    agent1:\n"
            "        perToolRedactFields:\n"
            "            t9: []\n"
            "            t10:\n"
            "                - x\n"
            "        canWrite: false\n"
            "        exposeValueTools: false\n"
            "        dynamicProviders:\n"
            "            aws:\n"
            "                - role\n"
            "                - \"\"\n"
            "    agent2:\n        canWrite: false\n        exposeValueTools: false\n"
            "    agent10:\n        canWrite: false\n        exposeValueTools: false\n"
            "    b:\n        canWrite: false\n        exposeValueTools: false\n"
            "authMethod: passphrase\n"
            "profiles:\n"
            "    work2:\n"
            "        vault: ~/w2\n"
            "    work10: {}\n");
}

TEST(RenderConfigYaml, LongAndOddKeys) {
  const std::string long_name(129, 'a');
  Config config = bare();
  config.agents[long_name];
  config.agents["yes"];
  config.payment_policies[""].instrument = "x";
  EXPECT_EQ(render_config_yaml(config),
            "agents:\n"
            "    ? " +
                long_name +
                "\n"
                "    :   canWrite: false\n        exposeValueTools: false\n"
                "    \"yes\":\n        canWrite: false\n        exposeValueTools: false\n"
                "authMethod: passphrase\n"
                "paymentPolicies:\n"
                "    \"\":\n        instrument: x\n");
}

TEST(RenderConfigYaml, Sections) {
  struct Case {
    std::string_view name;
    void (*change)(Config&);
    std::string_view text;  // the whole file without the final "authMethod" line
  };
  const Case cases[] = {
      {"vault with the fewest lines", [](Config& c) { c.vault.emplace(); },
       "vault:\n"
       "    authMethod: passphrase\n"
       "    search_index: true\n"
       "    scrypt_work_factor: 18\n"
       "    auto_heal_zero_key: true\n"
       "    format_version: 1\n"},
      {"vault with every line",
       [](Config& c) {
         VaultConfig& v = c.vault.emplace();
         v.path = "~/vault";
         v.default_recipients = {"age1x", "age1y"};
         v.confirm_remove = true;
         v.auth_method_unrecognised = "face id";
         v.use_touch_id = true;
         v.legacy_mode = false;
         v.search_index = false;
         v.search_workers = 4;
         v.search_index_cache = true;
         v.config_cache_entries = 64;
         v.pseudonymize_paths = true;
         v.scrypt_work_factor = 0;
         v.auto_migrate_kdf = true;
         v.auto_heal_zero_key = false;
         v.last_rotated = "2024-1-2 3:4:5";
         v.format_version = 2;
         v.argon2id_time = 3;
         v.argon2id_memory = 65536;
         v.argon2id_threads = 4;
         v.manifest_generation = 7;
       },
       "vault:\n"
       "    path: ~/vault\n"
       "    default_recipients:\n"
       "        - age1x\n"
       "        - age1y\n"
       "    confirm_remove: true\n"
       "    authMethod: face id\n"
       "    useTouchID: true\n"
       "    legacy_mode: false\n"
       "    search_index: false\n"
       "    search_workers: 4\n"
       "    search_index_cache: true\n"
       "    config_cache_entries: 64\n"
       "    pseudonymize_paths: true\n"
       "    auto_migrate_kdf: true\n"
       "    auto_heal_zero_key: false\n"
       "    last_rotated: 2024-01-02T03:04:05Z\n"
       "    format_version: 2\n"
       "    argon2id_time: 3\n"
       "    argon2id_memory: 65536\n"
       "    argon2id_threads: 4\n"},
      {"last_rotated that is no timestamp",
       [](Config& c) {
         c.vault.emplace().last_rotated = "2024-02-30";
         c.vault->scrypt_work_factor = 0;
         c.vault->format_version = 0;
       },
       "vault:\n"
       "    authMethod: passphrase\n"
       "    search_index: true\n"
       "    auto_heal_zero_key: true\n"
       "    last_rotated: 2024-02-30\n"},
      {"git",
       [](Config& c) {
         c.git.emplace().author = "Ann";
         c.git->auto_pull_interval = {90, 0};
       },
       "git:\n"
       "    commit_template: Update from Orvanel Vault\n"
       "    author: Ann\n"
       "    auto_push: true\n"
       "    auto_pull: true\n"
       "    auto_pull_interval: 1m30s\n"},
      {"git with the fewest lines",
       [](Config& c) {
         GitConfig& g = c.git.emplace();
         g.commit_template.clear();
         g.auto_push = false;
         g.auto_pull_interval = {};
       },
       "git:\n"
       "    auto_push: false\n"
       "    auto_pull: true\n"},
      {"mcp",
       [](Config& c) {
         MCPConfig& m = c.mcp.emplace();
         m.trusted_proxy_ips = {"10.0.0.1"};
         m.tls_cert_file = "/c.pem";
         m.stdio = true;
         m.oauth.emplace();
         m.perplexity.emplace();
       },
       "mcp:\n"
       "    port: 8080\n"
       "    bind: 127.0.0.1\n"
       "    httpTokenFile: auto\n"
       "    stdio: true\n"
       "    read_header_timeout: 5s\n"
       "    read_timeout: 10s\n"
       "    write_timeout: 10s\n"
       "    shutdown_timeout: 5s\n"
       "    approval_timeout: 30s\n"
       "    rate_limit: 60\n"
       "    trusted_proxy_ips:\n"
       "        - 10.0.0.1\n"
       "    metrics_auth_required: true\n"
       "    tls_cert_file: /c.pem\n"
       "    oauth:\n"
       "        access_token_ttl: 24h0m0s\n"
       "        refresh_token_ttl: 720h0m0s\n"
       "    perplexity: {}\n"},
      {"perplexity with lines",
       [](Config& c) {
         PerplexityConfig& p = c.mcp.emplace().perplexity.emplace();
         p.api_key = "quillbox://_config/mcp/perplexity/api_key#credential";
         p.rate_limit_per_min = 5;
         p.allow_private = true;
         c.mcp->bind = "";
       },
       "mcp:\n"
       "    port: 8080\n"
       "    bind: \"\"\n"
       "    httpTokenFile: auto\n"
       "    read_header_timeout: 5s\n"
       "    read_timeout: 10s\n"
       "    write_timeout: 10s\n"
       "    shutdown_timeout: 5s\n"
       "    approval_timeout: 30s\n"
       "    rate_limit: 60\n"
       "    metrics_auth_required: true\n"
       "    perplexity:\n"
       "        api_key: quillbox://_config/mcp/perplexity/api_key#credential\n"
       "        rate_limit_per_min: 5\n"
       "        allow_private: true\n"},
      {"update, clipboard, audit, logging",
       [](Config& c) {
         c.update.emplace();
         c.clipboard.emplace().print_by_default = false;
         c.audit.emplace().max_size_bytes = 3145728;
         c.logging.emplace().format.clear();
       },
       "update:\n"
       "    cache_ttl: 24h0m0s\n"
       "clipboard:\n"
       "    auto_clear_duration: 30\n"
       "    copyByDefault: true\n"
       "    printByDefault: false\n"
       "audit:\n"
       "    maxSizeMb: 3\n"
       "    maxBackups: 5\n"
       "    maxAgeDays: 30\n"
       "logging:\n"
       "    level: warn\n"},
      {"empty forms",
       [](Config& c) {
         c.update.emplace().cache_ttl = {};
         c.audit.emplace().max_size_bytes = 1048575;
         c.logging.emplace() = LoggingConfig{"", ""};
         c.security.emplace().gate.emplace().counter = 3;
       },
       "update: {}\n"
       "audit:\n"
       "    maxBackups: 5\n"
       "    maxAgeDays: 30\n"
       "logging: {}\n"
       "security: {}\n"},
      {"security with a sealed gate",
       [](Config& c) {
         SecurityConfig& s = c.security.emplace();
         s.value_approval = ValueApprovalMode::kRequired;
         s.approval_fallback = ApprovalFallback::kPassphraseTty;
         s.allow_env_passphrase = true;
         s.gate.emplace().counter = 18446744073709551615u;
         s.gate->mac = std::string(32, 'a') + std::string(32, 'F');
       },
       "security:\n"
       "    allow_env_passphrase: true\n"
       "    value_approval: required\n"
       "    approval_fallback: passphrase_tty\n"
       "    gate:\n"
       "        counter: 18446744073709551615\n"
       "        mac: \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\"\n"},
      {"gate MAC that is not 64 hex digits",
       [](Config& c) {
         SecurityConfig& s = c.security.emplace();
         s.disable_env_passphrase = true;
         s.gate.emplace().mac = std::string(63, 'a');
       },
       "security:\n"
       "    disable_env_passphrase: true\n"
       "    gate:\n"
       "        counter: 0\n"},
      {"scan patterns and profiles",
       [](Config& c) {
         c.scan_patterns = {{"tok", "tok_[a-z]+", "", "high"}};
         c.profiles.emplace();
         c.default_profile = "work";
       },
       "defaultProfile: work\n"
       "scan_patterns:\n"
       "    - name: tok\n"
       "      pattern: tok_[a-z]+\n"
       "      description: \"\"\n"
       "      severity: high\n"},
  };
  for (const Case& c : cases) {
    Config config = bare();
    c.change(config);
    std::string expected(c.text);
    // The top-level keys come after the sections and before the profiles.
    const std::size_t profiles_at = expected.find("defaultProfile:");
    expected.insert(profiles_at == std::string::npos ? expected.size() : profiles_at,
                    "authMethod: passphrase\n");
    EXPECT_EQ(render_config_yaml(config), expected) << c.name;
  }
}

TEST(RenderConfigYaml, TopLevelKeys) {
  Config config = bare();
  config.vault_dir = "/v";
  config.default_agent = "yes";
  config.session_timeout = {1, 500000000};
  config.use_touch_id = true;
  EXPECT_EQ(render_config_yaml(config),
            "vaultDir: /v\n"
            "defaultAgent: \"yes\"\n"
            "sessionTimeout: 1.5s\n"
            "authMethod: touchid\n"
            "useTouchID: true\n");
  config.use_touch_id = false;
  config.auth_method = AuthMethod::kTouchId;
  EXPECT_NE(render_config_yaml(config).find("authMethod: touchid\nuseTouchID: true\n"),
            std::string::npos);
}

TEST(RenderConfigYaml, PaymentPolicies) {
  Config config = bare();
  PaymentPolicy& groceries = config.payment_policies["groceries"];
  groceries.instrument = "cards/visa";
  groceries.allowed_merchants = {"shop-a"};
  groceries.max_amount.per_transaction = "50.00";
  groceries.currency = "EUR";
  config.payment_policies["empty"];
  config.payment_policies["daily"].max_amount.per_day = "10";
  EXPECT_EQ(render_config_yaml(config),
            "authMethod: passphrase\n"
            "paymentPolicies:\n"
            "    daily:\n"
            "        instrument: \"\"\n"
            "        max_amount:\n"
            "            per_day: \"10\"\n"
            "    empty:\n"
            "        instrument: \"\"\n"
            "    groceries:\n"
            "        instrument: cards/visa\n"
            "        allowed_merchants:\n"
            "            - shop-a\n"
            "        max_amount:\n"
            "            per_transaction: \"50.00\"\n"
            "        currency: EUR\n");
}

TEST(NormalizeLastRotated, RewritesTimestampShapes) {
  struct Case {
    std::string_view stored;
    std::optional<std::string_view> written;  // nothing: written as stored, through the emitter
  };
  const Case cases[] = {
      {"2024-1-2 3:4:5", "2024-01-02T03:04:05Z"},
      {"2024-01-02T03:04:05.500+00:00", "2024-01-02T03:04:05.5Z"},
      {"2024-01-02T03:04:05-05:30", "2024-01-02T03:04:05-05:30"},
      {"2024-01-02t03:04:05.000Z", "2024-01-02T03:04:05Z"},
      {"2024-01-02T03:04:05.123456789-00:00", "2024-01-02T03:04:05.123456789Z"},
      {"2024-01-02", "2024-01-02T00:00:00Z"},
      {"2024-02-29", "2024-02-29T00:00:00Z"},
      {"2024-02-30", std::nullopt},
      {"2023-02-29", std::nullopt},
      {"1900-02-29", std::nullopt},
      {"2000-02-29", "2000-02-29T00:00:00Z"},
      {"0068-01-02T03:04:05Z", "0068-01-02T03:04:05Z"},
      {"2024-01-02 03:04:05Z", std::nullopt},  // a zone after a space
      {"2024-01-02T03:04:05+0530", std::nullopt},
      {"2024-01-02T03:04:05Z05:30", std::nullopt},
      {"2024-01-02T03:04:05+24:00", std::nullopt},
      {"2024-01-02T24:00:00Z", std::nullopt},
      {"2024-01-02T03:04Z", std::nullopt},
      {"2024-01-02T03:04:05.Z", std::nullopt},
      {"2024-01-02T03:04:05.1234567890Z", std::nullopt},
      {"2024-01-02T", std::nullopt},
      {"24-01-02", std::nullopt},
      {"2024-001-02", std::nullopt},
      {"2024-01-02-03", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_last_rotated(c.stored), c.written) << c.stored;
  }
}

TEST(ParseDigitField, LengthAndDigits) {
  EXPECT_EQ(parse_digit_field("2024", 4, 4), 2024u);
  EXPECT_EQ(parse_digit_field("07", 1, 2), 7u);
  EXPECT_EQ(parse_digit_field("7", 2, 2), std::nullopt);
  EXPECT_EQ(parse_digit_field("123", 1, 2), std::nullopt);
  EXPECT_EQ(parse_digit_field("1a", 1, 2), std::nullopt);
  EXPECT_EQ(parse_digit_field("\u0662", 1, 2), std::nullopt);
  EXPECT_EQ(parse_digit_field("", 0, 2), 0u);
}

TEST(ConfigValueTexts, QuoteAndIndentLikeTheWriter) {
  struct Case {
    std::string_view text;
    int column;
    std::string_view written;
  };
  const Case cases[] = {
      {"cards/visa", 8, "cards/visa"},
      {"50.00", 12, "\"50.00\""},
      {"", 8, "\"\""},
      {"~/.claude/skills/quillbox/SKILL.md", 8, "~/.claude/skills/quillbox/SKILL.md"},
      {"off", 8, "\"off\""},
      {"a\nb", 8, "|-\n            a\n            b"},
      {"a\n", 0, "|\n    a"},
      {"a\n\n", 4, "|+\n        a\n"},
      {" a\nb", 8, "|4-\n             a\n            b"},
      // Blocks the writer's layout cannot carry: double-quoted.
      {"\nab", 8, "\"\\nab\""},
      {"\ta\nb", 8, "\"\\ta\\nb\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render_config_text(c.text, c.column), c.written)
        << testing::PrintToString(c.text) << " at " << c.column;
  }
}

TEST(ConfigValueTexts, ListItems) {
  std::string out;
  write_yaml_list_items(out, {"shop-a", "", " x\ny", "a\nb", "1:30"}, 12);
  EXPECT_EQ(out,
            "            - shop-a\n"
            "            - \"\"\n"
            "            - \" x\\ny\"\n"
            "            - |-\n"
            "              a\n"
            "              b\n"
            "            - \"1:30\"\n");
}

TEST(WriteFileAtomically, ReplacesWithAPrivateFileAndLeavesNoTemporary) {
  TempDir dir;
  const fs::path target = dir / "config.yaml";
  write_file(target, "old");
  ::chmod(target.c_str(), 0644);
  ASSERT_TRUE(write_file_atomically(target.string(), "new: 1\n").has_value());
  EXPECT_EQ(read_file(target), "new: 1\n");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"config.yaml"});
}

TEST(WriteFileAtomically, NamesTheTemporaryAfterTheFileAndProcess) {
  TempDir dir;
  test::FaultFileOps ops;
  ASSERT_TRUE(write_file_atomically((dir / "config.yaml").string(), "x", ops).has_value());
  std::string temp;
  for (const std::string& call : ops.calls) {
    if (call.rfind("openat ", 0) == 0 && temp.empty()) temp = call.substr(7);
  }
  const std::string prefix =
      (dir / ".config.yaml.tmp-").string() + std::to_string(::getpid()) + "-";
  ASSERT_EQ(temp.substr(0, prefix.size()), prefix) << temp;
  EXPECT_EQ(temp.size(), prefix.size() + 16) << temp;
}

TEST(WriteFileAtomically, SyncsTheDirectoryAfterTheRename) {
  TempDir dir;
  const fs::path target = dir / "config.yaml";
  test::FaultFileOps ops;
  ops.fail_nth("fsync", 2, EIO);  // the first fsync is the file's, the second the directory's
  auto written = write_file_atomically(target.string(), "new", ops);
  ASSERT_FALSE(written.has_value())
      << "a save that may not survive a crash must not report success";
  EXPECT_EQ(read_file(target), "new");
}

TEST(WriteFileAtomically, AFailedStepKeepsTheOldFileAndRemovesTheTemporary) {
  struct Case {
    std::string_view op;
    bool temp_created;
  };
  const Case cases[] = {
      {"random", false}, {"openat", false}, {"write", true}, {"fsync", true}, {"renameat", true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path target = dir / "config.yaml";
    write_file(target, "old");
    test::FaultFileOps ops;
    ops.fail_nth(std::string(c.op), 1, EIO);
    auto written = write_file_atomically(target.string(), "new", ops);
    ASSERT_FALSE(written.has_value()) << c.op;
    EXPECT_NE(written.error().text().find("Input/output error"), std::string::npos)
        << c.op << ": " << written.error().text();
    EXPECT_EQ(read_file(target), "old") << c.op;
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"config.yaml"}) << c.op;
    EXPECT_EQ(ops.count("unlinkat"), c.temp_created ? 1 : 0) << c.op;
  }
}

}  // namespace
}  // namespace quillbox::core

namespace quillbox::core {
namespace {

// Refuses saves to paths holding "gate-refuses"; installed once for the whole binary.
class RefusingConfigGate final : public ConfigWriteGate {
 public:
  Result<void, std::string> before_config_write(std::string_view path) override {
    if (path.find("gate-refuses") != std::string_view::npos) {
      return unexpected(std::string("vault needs its pre-migration backup"));
    }
    return {};
  }
};
void install_refusing_gate() {
  static RefusingConfigGate gate;
  install_config_write_gate(gate);
}

TEST(SaveConfig, CreatesPrivateDirectoriesAndFile) {
  install_refusing_gate();
  TempDir dir;
  const fs::path path = dir / "a" / "b" / "config.yaml";
  const Config config = default_config("/v");
  ASSERT_TRUE(save_config(config, path.string()).has_value());
  EXPECT_EQ(read_file(path), render_config_yaml(config));
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(dir / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(names_in(dir / "a" / "b"), std::set<std::string>{"config.yaml"});
  // A second save replaces the file.
  ASSERT_TRUE(save_config_owned(bare(), path.string()).has_value());
  EXPECT_EQ(read_file(path), "authMethod: passphrase\n");
  EXPECT_EQ(names_in(dir / "a" / "b"), std::set<std::string>{"config.yaml"});
}

TEST(SaveConfig, RefusalsWriteNothing) {
  install_refusing_gate();
  struct Case {
    std::string_view relative;
    ConfigErrorKind kind;
    std::string_view message;
  };
  const Case cases[] = {
      {"configs/../config.yaml", ConfigErrorKind::kValidation,
       "config file path escapes expected directory"},
      {"x/..", ConfigErrorKind::kValidation, "config file path escapes expected directory"},
      {"gate-refuses/config.yaml", ConfigErrorKind::kPreWriteHook,
       "vault needs its pre-migration backup"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto saved = save_config(default_config("/v"), (dir / c.relative).string());
    ASSERT_FALSE(saved.has_value()) << c.relative;
    EXPECT_EQ(saved.error().kind, c.kind) << c.relative;
    EXPECT_EQ(saved.error().message(), c.message) << c.relative;
    EXPECT_TRUE(fs::is_empty(dir.path())) << c.relative;
  }
}

TEST(SaveConfig, IoFailuresAreReadErrors) {
  TempDir dir;
  write_file(dir / "config.yaml", "old");
  test::FaultFileOps ops;
  ops.fail_nth("fsync", 1, ENOSPC);
  auto saved = save_config(bare(), (dir / "config.yaml").string(), ops);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind, ConfigErrorKind::kRead);
  EXPECT_EQ(saved.error().message(), "read config: No space left on device (os error 28)");
  EXPECT_EQ(read_file(dir / "config.yaml"), "old");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"config.yaml"});

  // A parent that is a file cannot be made a directory.
  write_file(dir / "plain", "");
  saved = save_config(bare(), (dir / "plain" / "config.yaml").string());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind, ConfigErrorKind::kRead);
}

}  // namespace
}  // namespace quillbox::core

namespace quillbox::core {
namespace {

Config parse_or_fail(std::string_view text) {
  std::vector<std::string> warnings;
  std::atomic<bool> once{false};
  auto config = parse_config_yaml(text, warnings, once);
  EXPECT_TRUE(config.has_value()) << (config ? "" : config.error().message()) << "\n" << text;
  return config ? *std::move(config) : Config{};
}

// Reading what was written gives the configuration back, except for the keys the earlier tool's
// layout never writes.
TEST(RenderConfigYaml, ReadWriteReadIsStable) {
  const Config first = parse_or_fail(test::read_fixture("config/full.yaml"));
  const std::string written = render_config_yaml(first);
  const Config second = parse_or_fail(written);
  Config expected = first;
  expected.vault->manifest_generation = 0;
  expected.vault->listing_cache_ttl = {};
  expected.vault->sync.reset();
  EXPECT_EQ(second, expected) << written;
  EXPECT_EQ(render_config_yaml(second), written);
}

}  // namespace
}  // namespace quillbox::core
