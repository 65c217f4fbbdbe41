#include "core/config_validate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillbox::core {
namespace {

using Messages = std::vector<std::string>;

TEST(ValidateConfig, ListsEveryProblemInOrder) {
  const std::string vault_dir_msg =
      "vaultDir: must not be empty (set QUILLBOX_VAULT environment variable or configure vaultDir "
      "in config.yaml)";
  const std::string audit_msg =
      "audit.maxFileSize: must be greater than 0 (configure audit.maxFileSize in config.yaml)";
  struct Case {
    std::string_view name;
    void (*change)(Config&);
    Messages messages;
  };
  const Case cases[] = {
      {"defaults", [](Config&) {}, {}},
      {"blank vault directory", [](Config& c) { c.vault_dir = " \u3000 "; }, {vault_dir_msg}},
      {"zero session times",
       [](Config& c) {
         c.session_timeout = {};
         c.session_max_lifetime = {};
       },
       {"sessionTimeout: must be greater than 0 (default: 15m, configure sessionTimeout in "
        "config.yaml)",
        "sessionMaxLifetime: must be greater than 0 (default: 8h, configure sessionMaxLifetime in "
        "config.yaml)"}},
      {"unrecognised vault unlock method",
       [](Config& c) { c.vault.emplace().auth_method_unrecognised = "face\tid"; },
       {"invalid authMethod \"face\\tid\" (valid: passphrase, touchid)"}},
      {"missing default agent",
       [](Config& c) {
         c.agents.clear();
         c.default_agent = "gh\"ost";
       },
       {"defaultAgent: \"gh\\\"ost\" not found in agents (define a matching agent profile in the "
        "agents section of config.yaml)"}},
      {"empty default agent", [](Config& c) { c.default_agent.clear(); }, {}},
      {"approval modes",
       [](Config& c) {
         c.agents["codex"].approval_mode = "auto";
         c.agents["default"].approval_mode = "";
         c.agents["hermes"].approval_mode = "Deny";
         c.agents["claude-code"].approval_mode = "always";
         c.agents["codex"].allowed_paths = {"a/*", "b/[x", "c\\"};
       },
       {"agents.claude-code.approvalMode: invalid value \"always\" (valid: none, deny, prompt, "
        "auto; configure in config.yaml)",
        "agents.hermes.approvalMode: invalid value \"Deny\" (valid: none, deny, prompt, auto; "
        "configure in config.yaml)",
        "agents.codex.allowedPaths[1]: invalid glob pattern \"b/[x\" (use valid filepath.Match "
        "syntax, configure in config.yaml)",
        "agents.codex.allowedPaths[2]: invalid glob pattern \"c\\\\\" (use valid filepath.Match "
        "syntax, configure in config.yaml)"}},
      {"audit and clipboard",
       [](Config& c) {
         c.audit.emplace().max_size_bytes = 0;
         c.clipboard.emplace().auto_clear_duration = -1;
       },
       {audit_msg,
        "clipboard.autoClearDuration: must be non-negative (configure clipboard.autoClearDuration "
        "in config.yaml)"}},
      {"clipboard at zero", [](Config& c) { c.clipboard.emplace().auto_clear_duration = 0; }, {}},
      {"first failing payment policy only",
       [](Config& c) {
         c.payment_policies["a"].allowed_merchants = {"shop"};
         c.payment_policies["b"].max_amount.per_day = "x";
         c.payment_policies["c"].instrument = "cards/visa";
       },
       {"paymentPolicies.a.instrument: must not be empty"}},
      {"policy without limits or merchants",
       [](Config& c) { c.payment_policies["p"].instrument = "cards/visa"; },
       {"paymentPolicies.p: must have at least one allowed_merchant or max_amount limit"}},
      {"merchants need no currency",
       [](Config& c) {
         c.payment_policies["p"].instrument = "cards/visa";
         c.payment_policies["p"].allowed_merchants = {"shop"};
       },
       {}},
      {"limits need a currency before their amounts are checked",
       [](Config& c) {
         c.payment_policies["p"].instrument = "cards/visa";
         c.payment_policies["p"].max_amount.per_day = "1e3";
       },
       {"paymentPolicies.p.currency: required when max_amount limits are set"}},
      {"per-transaction amount checked first",
       [](Config& c) {
         PaymentPolicy& p = c.payment_policies["p"];
         p.instrument = "cards/visa";
         p.currency = "EUR";
         p.max_amount = {"1,5", "1e3"};
       },
       {"paymentPolicies.p.max_amount.per_transaction: \"1,5\" is not a valid decimal amount"}},
      {"per-day amount",
       [](Config& c) {
         PaymentPolicy& p = c.payment_policies["p"];
         p.instrument = "cards/visa";
         p.currency = "EUR";
         p.max_amount.per_day = "5-";
       },
       {"paymentPolicies.p.max_amount.per_day: \"5-\" is not a valid decimal amount (minus sign "
        "must be leading)"}},
      {"first agent with a missing policy only",
       [](Config& c) {
         c.agents["hermes"].payment_policy = "nope";
         c.agents["codex"].payment_policy = "gone";
         c.agents["default"].payment_policy = "";
       },
       {"agents.codex.paymentPolicy: policy \"gone\" not found in paymentPolicies"}},
      {"argon2id memory below the floor and four per thread",
       [](Config& c) { c.vault.emplace().argon2id_memory = 10; },
       {"vault.argon2id_memory: 10 KiB is below minimum floor of 19456 KiB",
        "vault.argon2id_memory: 10 KiB must be at least 4*threads (16 KiB)"}},
      {"argon2id memory below the floor only",
       [](Config& c) { c.vault.emplace().argon2id_memory = 100; },
       {"vault.argon2id_memory: 100 KiB is below minimum floor of 19456 KiB"}},
      {"argon2id bounds",
       [](Config& c) {
         VaultConfig& v = c.vault.emplace();
         v.argon2id_time = 17;
         v.argon2id_threads = -2;
         v.argon2id_memory = 2097153;
       },
       {"vault.argon2id_time: 17 exceeds maximum ceiling of 16",
        "vault.argon2id_threads: -2 is below minimum floor of 1",
        "vault.argon2id_memory: 2097153 KiB exceeds maximum ceiling of 2097152 KiB"}},
      {"argon2id time below the floor",
       [](Config& c) {
         c.vault.emplace().argon2id_time = 1;
         c.vault->argon2id_threads = 16;
         c.vault->argon2id_memory = 19456;
       },
       {"vault.argon2id_time: 1 is below minimum floor of 2"}},
      {"argon2id unset", [](Config& c) { c.vault.emplace(); }, {}},
      {"argon2id last, after the audit and a policy",
       [](Config& c) {
         c.vault.emplace().argon2id_threads = 20;
         c.audit.emplace().max_size_bytes = -1;
         c.payment_policies["p"];
       },
       {audit_msg, "paymentPolicies.p.instrument: must not be empty",
        "vault.argon2id_threads: 20 exceeds maximum ceiling of 16"}},
  };
  for (const Case& c : cases) {
    Config config = default_config("/v");
    c.change(config);
    EXPECT_EQ(validate_config(config), c.messages) << c.name;
  }
}

TEST(CheckDecimalAmount, AcceptsOrNamesTheFirstBrokenRule) {
  struct Case {
    std::string amount;
    std::string_view reason;  // "-" for an accepted amount
  };
  const Case cases[] = {
      {"12.50", "-"},
      {"-3", "-"},
      {"007", "-"},
      {"1.", "-"},
      {".5", "-"},
      {std::string(30, '9'), "-"},
      {"1,000", ""},
      {"+5", ""},
      {" 5", ""},
      {"1e3", ""},
      {"\u0665", ""},  // a digit of another script
      {std::string(31, '9'), ""},
      {"1.2.3", " (multiple decimal points)"},
      {"5-", " (minus sign must be leading)"},
      {"--1", " (minus sign must be leading)"},
      {"1.2-.3", " (minus sign must be leading)"},  // the first broken rule wins
      {"-", " (no digits)"},
      {".", " (no digits)"},
      {"-.", " (no digits)"},
  };
  for (const Case& c : cases) {
    auto message = check_decimal_amount("paymentPolicies.p.max_amount.per_day", c.amount);
    if (c.reason == "-") {
      EXPECT_EQ(message, std::nullopt) << c.amount;
      continue;
    }
    ASSERT_TRUE(message.has_value()) << c.amount;
    EXPECT_EQ(*message, "paymentPolicies.p.max_amount.per_day: \"" + c.amount +
                            "\" is not a valid decimal amount" + std::string(c.reason))
        << c.amount;
  }
}

TEST(CheckDecimalAmount, QuotesTheAmountAsGoDoes) {
  EXPECT_EQ(check_decimal_amount("l", "5\t\u00e9"),
            "l: \"5\\t\u00e9\" is not a valid decimal amount");
}

TEST(GlobPattern, ClassesAndEscapes) {
  struct Case {
    std::string_view pattern;
    bool valid;
  };
  const Case cases[] = {
      {"a/*", true},   {"", true},        {"[!a]", true}, {"[^a]", true}, {"[]]", true},
      {"x]", true},    {"[\\]]", true},   {"?*", true},   {"a\\*", true}, {"[a-z]/x", true},
      {"b/[x", false}, {"c\\", false},    {"[", false},   {"[!", false},  {"[\\", false},
      {"[\\]", false}, {"[a]/[b", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_glob_pattern(c.pattern), c.valid) << c.pattern;
  }
}

}  // namespace
}  // namespace quillbox::core
