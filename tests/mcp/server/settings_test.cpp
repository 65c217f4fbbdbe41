#include "mcp/server/settings.hpp"

#include <gtest/gtest.h>

#include "testing/random_sources.hpp"
#include "testing/testing.hpp"

namespace quillbox::mcp {
namespace {

TEST(McpSettings, GateModeComesFromTheVaultsConfiguration) {
  struct Case {
    std::optional<std::string> config;  // nothing: no config.yaml
    McpGateMode mode;
  };
  const Case cases[] = {
      {std::nullopt, {1, 1, 1, 255, 0}},
      {"security:\n  value_approval: required\n", {0, 0, 1, 255, 0}},
      {"security:\n  value_approval: off\n  approval_fallback: none\n  gate:\n    counter: 1\n"
       "    mac: \"" +
           std::string(64, 'c') + "\"\n",
       {1, 0, 1, 1, 0}},
      // An off without its seal was written by hand: approvals stay required.
      {"security:\n  value_approval: off\n  approval_fallback: none\n", {0, 0, 1, 1, 0}},
      {"security:\n  value_approval: requird\n  approval_fallback: passphrase_tty\n",
       {1, 1, 1, 2, 0}},
      {"security:\n  approval_fallback: device_password\n", {1, 1, 1, 0, 0}},
      {"vault: [unclosed\n", {1, 1, 1, 255, 0}},
  };
  for (const Case& c : cases) {
    test::TempDir vault;
    if (c.config) test::write_file(vault / "config.yaml", *c.config);
    EXPECT_EQ(probe_mcp_gate_mode(vault.path().string()), c.mode) << c.config.value_or("none");
  }
}

TEST(McpSettings, ValueGateFollowsTheMode) {
  class NoAudit final : public core::ValueAccessAudit {
   public:
    Result<void, GateRefusal> record(const core::ValueAccessEvent&) override { return {}; }
  };
  test::TempDir vault;
  McpValueGate required(vault.path().string(), std::make_shared<NoAudit>(), {0, 0, 1, 2, 0});
  EXPECT_TRUE(required.gate().approval_required);
  EXPECT_EQ(required.gate().approval_fallback, core::ApprovalFallback::kPassphraseTty);
  EXPECT_EQ(required.gate().approval_timeout, std::chrono::seconds(60));
  EXPECT_FALSE(required.gate().approver.is_available().has_value());
  auto unset = load_mcp_config(vault.path().string(), std::make_shared<NoAudit>());
  EXPECT_FALSE(unset->gate().approval_required);
  EXPECT_FALSE(unset->gate().approval_fallback.has_value());
}

TEST(McpSettings, ToolOperationsAreLookedUpByExactName) {
  EXPECT_EQ(sensitive_tool_kind("get_entry_value"), core::AccessOperation::kReveal);
  EXPECT_EQ(sensitive_tool_kind("execute_with_secret"), core::AccessOperation::kRun);
  EXPECT_EQ(sensitive_tool_kind("perplexity_ask"), core::AccessOperation::kThirdPartySend);
  EXPECT_EQ(sensitive_tool_kind("set_auth_method"), core::AccessOperation::kAuthChange);
  EXPECT_EQ(sensitive_tool_kind("get_entry"), std::nullopt);
  EXPECT_EQ(sensitive_tool_kind("fetch "), std::nullopt);
}

TEST(McpSettings, DefaultsAndTexts) {
  McpServerSettings settings = default_mcp_server_settings();
  EXPECT_EQ(settings.server_name, "Orvanel Vault MCP");
  EXPECT_EQ(settings.server_version, "1.0.0");
  EXPECT_EQ(settings.transport, "stdio");
  EXPECT_EQ(settings.allowed_paths, std::vector<std::string>{"*"});
  EXPECT_EQ(settings.session_store_notice,
            "OS keyring unavailable. Sessions are stored in process memory only.");
  EXPECT_EQ((McpServerError{McpServerError::Kind::kIo, "x"}.text()), "io: x");
  EXPECT_EQ((McpServerError{McpServerError::Kind::kSerialize, "x"}.text()), "serialize: x");
  EXPECT_EQ((McpServerError{McpServerError::Kind::kToolCatalog, "x"}.text()), "tool catalog: x");
  EXPECT_EQ(upstream_dns_error(), "cannot configure upstream DNS");

  test::CountingRandom random;
  EXPECT_EQ(new_session_id(random), "000102030405060708090a0b0c0d0e0f");
  test::FailingRandom failing;
  EXPECT_EQ(new_session_id(failing), "");
}

TEST(McpSettings, EnrollCodeStoreStartsEmpty) {
  class Clock final : public MonotonicClock {
   public:
    std::chrono::nanoseconds now() const override { return at; }
    std::chrono::nanoseconds at{std::chrono::seconds(50)};
  } clock;
  auto store = new_enroll_code_store(clock);
  EXPECT_TRUE(store->codes.empty());
  EXPECT_FALSE(store->lockout_end_ms.has_value());
  EXPECT_EQ(store->failed_attempts, 0u);
  EXPECT_EQ(store->code_lifetime_ms, 300'000);
  EXPECT_EQ(store->reported_lifetime, std::chrono::seconds(300));
  EXPECT_EQ(store->clock_ms(clock), 0);
  clock.at += std::chrono::microseconds(2'500'900);
  EXPECT_EQ(store->clock_ms(clock), 2500);
  clock.at = std::chrono::seconds(1);
  EXPECT_EQ(store->clock_ms(clock), 0);
}

}  // namespace
}  // namespace quillbox::mcp
