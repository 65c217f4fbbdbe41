#include "core/config_read.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/testing.hpp"

namespace quillbox::core {
namespace {

struct Reading {
  Result<Config, ConfigError> config;
  std::vector<std::string> warnings;
};

Reading read(std::string_view text) {
  std::vector<std::string> warnings;
  std::atomic<bool> once{false};
  auto config = parse_config_yaml(text, warnings, once);
  return {std::move(config), std::move(warnings)};
}

Config read_ok(std::string_view text) {
  auto config = read(text).config;
  EXPECT_TRUE(config) << text << "\n-> " << config.error().message();
  return config ? *config : Config{};
}

std::string repeat(std::string_view unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

TEST(ReadConfig, TakesEveryKeyOfAFullFile) {
  Config expected = default_config();
  expected.vault_dir = "/srv/vault";
  expected.default_agent = "ci";
  expected.session_timeout = ConfigDuration::from_seconds(20 * 60);
  expected.session_max_lifetime = ConfigDuration::from_seconds(2 * 3600 + 30 * 60);
  expected.auth_method = AuthMethod::kTouchId;
  expected.use_touch_id = true;
  expected.default_profile = "work";
  expected.profiles = std::map<std::string, Profile>{{"work", {"~/work-vault"}}, {"empty", {}}};

  AgentProfile& ci = expected.agents["ci"];
  ci.tier = "standard";
  apply_agent_tier_defaults(ci, "standard");
  ci.can_write = true;
  ci.allowed_paths = {"ci/*", "deploy/*"};
  ci.redact_fields = {"password"};
  ci.per_tool_redact_fields = {{"get", {"token"}}};
  ci.approval_timeout = ConfigDuration::from_seconds(90);
  ci.allowed_tools = {"search"};
  ci.max_reads_per_hour = 10;
  ci.max_reads_per_day = -3;
  ci.max_secrets_in_session = 4;
  ci.dynamic_providers = {{"aws", {"role/deploy"}}};
  ci.allowed_env_vars = {"HOME"};
  ci.prompt_injection_mode = "wrap";
  ci.skill_path = "~/.ci/SKILL.md";
  ci.skill_version = "2";
  ci.expose_payment_values = true;
  ci.payment_policy = "groceries";

  VaultConfig& vault = expected.vault.emplace();
  vault.path = "/srv/vault";
  vault.default_recipients = {"age1abc"};
  vault.confirm_remove = true;
  vault.unlock_method = AuthMethod::kPassphrase;
  vault.legacy_mode = true;
  vault.search_index = false;
  vault.search_workers = 4;
  vault.search_index_cache = true;
  vault.config_cache_entries = 64;
  vault.pseudonymize_paths = true;
  vault.scrypt_work_factor = 20;
  vault.auto_migrate_kdf = true;
  vault.auto_heal_zero_key = false;
  vault.last_rotated = "2024-01-02T03:04:05Z";
  vault.format_version = 2;
  vault.argon2id_time = 3;
  vault.argon2id_memory = 65536;
  vault.argon2id_threads = 4;
  vault.manifest_generation = 7;
  vault.listing_cache_ttl = {1, 500000000};
  vault.sync = SyncConfig{"git"};

  expected.git = GitConfig{
      "sync: {{.Path}}", "Ada", "ada@example.org", false, false, ConfigDuration::from_seconds(60)};

  MCPConfig& mcp = expected.mcp.emplace();
  mcp.port = 9090;
  mcp.bind = "0.0.0.0";
  mcp.http_token_file = "/run/token";
  mcp.otlp_endpoint = "http://localhost:4318";
  mcp.stdio = true;
  mcp.read_header_timeout = ConfigDuration::from_seconds(1);
  mcp.read_timeout = ConfigDuration::from_seconds(2);
  mcp.write_timeout = ConfigDuration::from_seconds(3);
  mcp.shutdown_timeout = ConfigDuration::from_seconds(4);
  mcp.approval_timeout = ConfigDuration::from_seconds(5);
  mcp.rate_limit = 120;
  mcp.trusted_proxy_ips = {"10.0.0.1"};
  mcp.metrics_auth_required = false;
  mcp.tls_cert_file = "cert.pem";
  mcp.tls_key_file = "key.pem";
  mcp.tls_client_ca_file = "ca.pem";
  mcp.approval_tls_cert_file = "acert.pem";
  mcp.approval_tls_key_file = "akey.pem";
  mcp.mtls_enabled = true;
  mcp.allow_insecure_bind = true;
  mcp.oauth = OAuthConfig{ConfigDuration::from_seconds(3600), OAuthConfig{}.refresh_token_ttl};
  mcp.perplexity = PerplexityConfig{"pplx-key", "https://search.example", 30, true};

  expected.update = UpdateConfig{ConfigDuration::from_seconds(12 * 3600)};
  expected.clipboard = ClipboardConfig{45, false, std::nullopt};
  expected.audit = AuditConfig{2097152, 9, 90};
  expected.logging = LoggingConfig{"debug", "json"};
  expected.security = SecurityConfig{
      true, true, ValueApprovalMode::kRequired, ApprovalFallback::kPassphraseTty,
      GateSeal{3, "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef"}};
  expected.scan_patterns = {{"internal", "int_[a-z0-9]{32}", "internal token", "high"}};
  expected.payment_policies = {
      {"groceries", {"cards/visa", {"shop-a", "shop-b"}, {"50.00", "200"}, "EUR"}},
      {"open", {}},
  };

  Reading reading = read(test::read_fixture("config/full.yaml"));
  ASSERT_TRUE(reading.config) << reading.config.error().message();
  EXPECT_TRUE(reading.warnings.empty());
  const Config& got = *reading.config;
  // Section by section first, so that a failure points at the section.
  EXPECT_EQ(got.agents.at("ci"), expected.agents.at("ci"));
  EXPECT_EQ(got.agents, expected.agents);
  EXPECT_EQ(got.vault, expected.vault);
  EXPECT_EQ(got.git, expected.git);
  EXPECT_EQ(got.mcp, expected.mcp);
  EXPECT_EQ(got.security, expected.security);
  EXPECT_EQ(got.scan_patterns, expected.scan_patterns);
  EXPECT_EQ(got.payment_policies, expected.payment_policies);
  EXPECT_EQ(got, expected);
}

TEST(ReadConfig, DocumentRules) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<ConfigErrorKind> kind;  // nothing: reads
    std::string message;                  // the error, or the vaultDir read
  } cases[] = {
      {"empty text", "", {}, ""},
      {"white space", " \n\t\u3000\n", {}, ""},
      {"a tilde", "~\n", {}, ""},
      {"the word null", "null\n", {}, ""},
      {"a lone document marker", "---\n", {}, ""},
      {"only comments", "# nothing\n", ConfigErrorKind::kInvalid, "empty YAML stream"},
      {"syntax error", "vaultDir: /a\nkey: [\n", ConfigErrorKind::kYaml,
       "yaml: line 2: did not find expected node content"},
      {"unknown anchor", "vaultDir: *missing\n", ConfigErrorKind::kYaml,
       "yaml: unknown anchor 'missing' referenced"},
      {"clean second document", "vaultDir: /a\n---\nvaultDir: /b\n", ConfigErrorKind::kYaml,
       "config contains more than one YAML document; split it into separate files or remove "
       "everything after the first document separator"},
      {"second document with a syntax error is ignored", "vaultDir: /a\n---\nkey: [\n", {}, "/a"},
      {"second document nested too deep is ignored",
       "vaultDir: /a\n---\n" + repeat("[", 10001) + repeat("]", 10001) + "\n",
       {},
       "/a"},
      {"type error", "agents: []\n", ConfigErrorKind::kYaml,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into "
       "map[string]config.AgentProfile"},
      {"a number is no duration", "sessionTimeout: 30\n", ConfigErrorKind::kYaml,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `30` into time.Duration"},
      {"a sequence document", "- a\n", ConfigErrorKind::kYaml,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into config.Config"},
      {"a section that is no mapping", "vault: !!str x\n", ConfigErrorKind::kYaml,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `x` into config.VaultConfig"},
      {"misspelt keys are ignored", "vaultDir: /a\nsesionTimeout: 0s\n", {}, "/a"},
      {"empty vaultDir keeps the default", "vaultDir: ''\n", {}, default_config().vault_dir},
  };
  for (const Case& c : cases) {
    Reading reading = read(c.text);
    if (!c.kind) {
      ASSERT_TRUE(reading.config) << c.name << ": " << reading.config.error().message();
      EXPECT_EQ(reading.config->vault_dir,
                c.message.empty() ? default_config().vault_dir : c.message)
          << c.name;
      if (c.message.empty()) {
        EXPECT_EQ(*reading.config, default_config()) << c.name;
      }
      EXPECT_TRUE(reading.warnings.empty()) << c.name;
      continue;
    }
    ASSERT_FALSE(reading.config) << c.name;
    EXPECT_EQ(reading.config.error().kind, *c.kind) << c.name;
    EXPECT_EQ(reading.config.error().message(), c.message) << c.name;
  }
}

TEST(ReadConfig, ValueErrors) {
  struct Case {
    const char* name;
    const char* text;
    ConfigErrorKind kind;
    const char* message;
  } cases[] = {
      {"zero session timeout", "sessionTimeout: 0s\n", ConfigErrorKind::kValidation,
       "sessionTimeout: must be greater than 0, got 0s (default: 15m, configure sessionTimeout in "
       "config.yaml)"},
      {"a key without a value fails like 0s", "sessionTimeout:\n", ConfigErrorKind::kValidation,
       "sessionTimeout: must be greater than 0, got 0s (default: 15m, configure sessionTimeout in "
       "config.yaml)"},
      {"both session durations", "sessionTimeout: 0s\nsessionMaxLifetime: -1h\n",
       ConfigErrorKind::kValidation,
       "sessionTimeout: must be greater than 0, got 0s (default: 15m, configure sessionTimeout in "
       "config.yaml)\nsessionMaxLifetime: must be greater than 0, got -1h0m0s (default: 8h, "
       "configure sessionMaxLifetime in config.yaml)"},
      {"null profile", "profiles:\n  work:\n", ConfigErrorKind::kInvalid,
       "profiles.work: profile must not be null"},
      {"approval mode is case-sensitive", "agents:\n  bot:\n    approvalMode: Prompt\n",
       ConfigErrorKind::kValidation,
       "agent \"bot\": invalid approvalMode \"Prompt\" (valid: none, deny, prompt)"},
      {"prompt injection mode", "agents:\n  bot:\n    promptInjectionMode: block\n",
       ConfigErrorKind::kValidation,
       "agent \"bot\": invalid promptInjectionMode \"block\" (valid: off, log-only, wrap, deny)"},
      {"approval modes are checked before injection modes",
       "agents:\n  a:\n    promptInjectionMode: x\n  b:\n    approvalMode: y\n",
       ConfigErrorKind::kValidation,
       "agent \"b\": invalid approvalMode \"y\" (valid: none, deny, prompt)"},
      {"empty mcp bind", "mcp:\n  bind: ''\n", ConfigErrorKind::kValidation,
       "mcp.bind must not be empty"},
      {"maxSizeMb beyond a byte count", "audit:\n  maxSizeMb: 8796093022208\n",
       ConfigErrorKind::kInvalid, "maxSizeMb must be at most 8796093022207"},
  };
  for (const Case& c : cases) {
    Reading reading = read(c.text);
    ASSERT_FALSE(reading.config) << c.name;
    EXPECT_EQ(reading.config.error().kind, c.kind) << c.name;
    EXPECT_EQ(reading.config.error().message(), c.message) << c.name;
  }
}

TEST(ReadConfig, UnlockMethodPrecedence) {
  struct Case {
    const char* name;
    const char* text;
    AuthMethod expected;
  } cases[] = {
      {"unknown word keeps passphrase", "authMethod: retina\n", AuthMethod::kPassphrase},
      {"top level beats the vault section",
       "authMethod: touchid\nvault:\n  authMethod: passphrase\n", AuthMethod::kTouchId},
      {"vault section beats top-level useTouchID",
       "useTouchID: true\nvault:\n  authMethod: passphrase\n", AuthMethod::kPassphrase},
      {"useTouchID alone", "useTouchID: true\n", AuthMethod::kTouchId},
      {"vault useTouchID without vault authMethod", "vault:\n  useTouchID: true\n",
       AuthMethod::kTouchId},
      {"vault authMethod wins over vault useTouchID",
       "vault:\n  authMethod: passphrase\n  useTouchID: true\n", AuthMethod::kPassphrase},
      {"an empty top-level text does not count as set",
       "authMethod: ''\nvault:\n  authMethod: biometric\n", AuthMethod::kTouchId},
  };
  for (const Case& c : cases) {
    Config config = read_ok(c.text);
    EXPECT_EQ(config.auth_method, c.expected) << c.name;
    EXPECT_EQ(config.use_touch_id, c.expected == AuthMethod::kTouchId) << c.name;
  }

  Config unrecognised = read_ok("vault:\n  authMethod: Retina\n");
  ASSERT_TRUE(unrecognised.vault);
  EXPECT_EQ(unrecognised.vault->auth_method_unrecognised, "Retina");
  EXPECT_FALSE(unrecognised.vault->unlock_method.has_value());
  EXPECT_EQ(unrecognised.auth_method, AuthMethod::kPassphrase);
}

TEST(ReadConfig, SectionDefaultsAndSpecialValues) {
  Config config = read_ok(
      "mcp:\n  oauth:\n    access_token_ttl: 0s\n"
      "audit: {}\nupdate:\n  cache_ttl:\nclipboard:\n  auto_clear_duration:\n"
      "vault:\n  last_rotated:\n  legacy_mode:\n  sync:\n"
      "defaultProfile: ''\nprofiles: {}\nscan_patterns:\n");
  ASSERT_TRUE(config.mcp && config.audit && config.update && config.clipboard && config.vault);
  EXPECT_EQ(config.mcp->port, 8080);
  EXPECT_EQ(config.mcp->bind, "127.0.0.1");
  EXPECT_EQ(config.mcp->http_token_file, "auto");
  EXPECT_EQ(config.mcp->oauth, OAuthConfig{});
  EXPECT_EQ(*config.audit, AuditConfig{});
  EXPECT_TRUE(config.update->cache_ttl.is_zero());
  EXPECT_EQ(config.clipboard->auto_clear_duration, 0);
  EXPECT_TRUE(config.clipboard->copy_by_default);
  EXPECT_FALSE(config.vault->last_rotated.has_value());
  EXPECT_FALSE(config.vault->legacy_mode.has_value());
  EXPECT_FALSE(config.vault->sync.has_value());
  EXPECT_EQ(config.profiles, (std::map<std::string, Profile>{}));
  EXPECT_TRUE(config.scan_patterns.empty());
  EXPECT_FALSE(config.security.has_value());

  Config absent = read_ok("sessionMaxLifetime: 1h\n");
  EXPECT_EQ(absent.session_timeout, kDefaultSessionTimeout);
  EXPECT_FALSE(absent.vault.has_value());
  EXPECT_EQ(absent.use_touch_id, false);
}

TEST(ReadConfig, ApprovalSettingsAndGateSeal) {
  const std::string mac63(63, 'a');
  const std::string mac64 = std::string(63, 'a') + "F";
  struct Case {
    const char* name;
    std::string text;
    std::optional<SecurityConfig> expected;
    bool warns;
  } cases[] = {
      {"mode in capitals", "security:\n  value_approval: OFF\n",
       SecurityConfig{false, false, ValueApprovalMode::kOff, std::nullopt, std::nullopt}, false},
      {"unknown mode warns and stays unset", "security:\n  value_approval: never\n",
       SecurityConfig{}, true},
      {"a number is unrecognised", "security:\n  approval_fallback: 5\n", SecurityConfig{}, true},
      {"gate with a short mac", "security:\n  gate:\n    counter: 3\n    mac: " + mac63 + "\n",
       SecurityConfig{false, false, std::nullopt, std::nullopt, GateSeal{3, std::nullopt}}, false},
      {"gate with a full mac", "security:\n  gate:\n    counter: 0\n    mac: " + mac64 + "\n",
       SecurityConfig{false, false, std::nullopt, std::nullopt, GateSeal{0, mac64}}, false},
      {"negative counter: no seal", "security:\n  gate:\n    counter: -1\n", SecurityConfig{},
       false},
      {"float counter: no seal", "security:\n  gate:\n    counter: 1.0\n", SecurityConfig{}, false},
      {"null security with nothing raw", "security:\n", std::nullopt, false},
      {"a tagged setting is read through its tag", "security:\n  approval_fallback: !!str none\n",
       SecurityConfig{false, false, std::nullopt, ApprovalFallback::kNone, std::nullopt}, false},
  };
  for (const Case& c : cases) {
    Reading reading = read(c.text);
    ASSERT_TRUE(reading.config) << c.name << ": " << reading.config.error().message();
    EXPECT_EQ(reading.config->security, c.expected) << c.name;
    EXPECT_EQ(reading.warnings.size(), c.warns ? 1u : 0u) << c.name;
  }
}

TEST(ReadConfig, WarningsComeInOrder) {
  const std::string text =
      "envWhitelist: [PATH]\n"
      "mcp:\n  approval_required: true\n"
      "clipboard:\n  printByDefault: false\n"
      "security:\n  value_approval: maybe\n  approval_fallback: sometimes\n";
  const std::vector<std::string> expected = {
      "envWhitelist is deprecated and will be removed in a future version; use envAllowlist "
      "instead",
      "approval_required is deprecated and will be removed in a future version",
      "clipboard.printByDefault is deprecated; use clipboard.copyByDefault instead",
      "security: an unrecognised value was ignored (value_approval accepts required|off, "
      "approval_fallback accepts device_password|none|passphrase_tty)",
  };
  std::vector<std::string> warnings;
  std::atomic<bool> once{false};
  auto config = parse_config_yaml(text, warnings, once);
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(warnings, expected);
  EXPECT_TRUE(config->mcp->approval_required);
  EXPECT_FALSE(config->clipboard->copy_by_default);
  EXPECT_EQ(config->clipboard->print_by_default, false);

  // The same flag again: the printByDefault warning is not repeated.
  warnings.clear();
  ASSERT_TRUE(parse_config_yaml(text, warnings, once));
  EXPECT_EQ(warnings.size(), 3u);

  // Warnings collected before a failure stay.
  warnings.clear();
  std::atomic<bool> fresh{false};
  EXPECT_FALSE(parse_config_yaml("envWhitelist: [A]\nmcp:\n  bind: ''\n", warnings, fresh));
  EXPECT_EQ(warnings, std::vector<std::string>{expected[0]});
}

class RecordingSink final : public ConfigWarningSink {
 public:
  void warn(std::string_view text) override { seen.emplace_back(text); }
  std::vector<std::string> seen;
};

TEST(ReadConfig, WarningsReachTheInstalledSinkOncePerProcess) {
  static RecordingSink sink;  // the slot keeps it until the process ends
  ASSERT_TRUE(install_config_warning_sink(sink));
  RecordingSink second;
  EXPECT_FALSE(install_config_warning_sink(second));

  const char* text = "envWhitelist: [A]\nclipboard:\n  printByDefault: true\n";
  ASSERT_TRUE(parse_config(text));
  ASSERT_TRUE(parse_config(text));
  EXPECT_FALSE(parse_config("envWhitelist: [A]\nmcp:\n  bind: ''\n"));
  const std::string env =
      "envWhitelist is deprecated and will be removed in a future version; "
      "use envAllowlist instead";
  EXPECT_EQ(sink.seen, (std::vector<std::string>{
                           env,
                           "clipboard.printByDefault is deprecated; use clipboard.copyByDefault "
                           "instead",
                           env,
                           env,
                       }));
  EXPECT_TRUE(second.seen.empty());
}

TEST(LoadConfig, ReadsOnlyBoundedRegularUtf8Files) {
  test::TempDir tmp;
  namespace fs = std::filesystem;
  test::write_file(tmp / "config.yaml", "vaultDir: /srv/v\n");
  fs::create_symlink(tmp / "config.yaml", tmp / "link.yaml");
  fs::create_directory(tmp / "dir.yaml");
  ASSERT_EQ(mkfifo((tmp / "fifo.yaml").c_str(), 0600), 0);
  test::write_file(tmp / "big.yaml", std::string(kMaxConfigFileBytes + 1, '#'));
  test::write_file(tmp / "latin1.yaml", "vaultDir: /caf\xe9\n");

  struct Case {
    const char* file;
    const char* error;  // nothing: reads vaultDir /srv/v
  } cases[] = {
      {"config.yaml", nullptr},
      {"missing.yaml", "read config: No such file or directory (os error 2)"},
      {"dir.yaml", "read config: not a regular file"},
      {"fifo.yaml", "read config: not a regular file"},
      {"big.yaml", "read config: file exceeds 4194304 bytes"},
      {"latin1.yaml", "read config: stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    auto config = load_config((tmp / c.file).string());
    if (c.error == nullptr) {
      ASSERT_TRUE(config) << c.file << ": " << config.error().message();
      EXPECT_EQ(config->vault_dir, "/srv/v") << c.file;
      continue;
    }
    ASSERT_FALSE(config) << c.file;
    EXPECT_EQ(config.error().kind, ConfigErrorKind::kRead) << c.file;
    EXPECT_EQ(config.error().message(), c.error) << c.file;
  }
  // A link is refused before anything of what it names is read.
  auto linked = load_config((tmp / "link.yaml").string());
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message(),
            "read config: refusing symlink: " + (tmp / "link.yaml").string());
}

}  // namespace
}  // namespace quillbox::core
