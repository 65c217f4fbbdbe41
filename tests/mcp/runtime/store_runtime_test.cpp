// The vault tool runtime end to end: authorisation, the call front (cancel, rate limit, value
// approvals, the locked vault) and the dispatcher's audit tail, over a real sealed vault.
#include "mcp/runtime/store_runtime.hpp"

#include <gtest/gtest.h>

#include "mcp/guards/policy_context.hpp"
#include "mcp/server/session.hpp"
#include "testing/fake_command_runner.hpp"
#include "testing/manual_clock.hpp"
#include "testing/tool_runtime.hpp"

namespace quillbox::mcp {
namespace {

using test::describe;
using test::ToolRuntimeHarness;

TEST(StoreRuntime, RefusesAnEmptyRegistry) {
  StoreRuntimeConfig config;
  config.registered_tools.clear();
  auto built = new_store_runtime(std::move(config));
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "MCP runtime tool registry is empty");
}

TEST(StoreRuntime, AuthorisesInTheFixedOrder) {
  struct Case {
    const char* name;
    std::string tier;
    std::optional<std::vector<std::string>> allowed_tools;
    bool can_run_commands;
    const char* tool;
    bool scope_denied;
    bool drift;
    std::string want;  // empty: authorised
    bool protocol_error;
  };
  const Case cases[] = {
      {"registered", "", std::nullopt, false, "get_entry", false, false, "", false},
      {"standard delete alias", "standard", std::nullopt, false, "orvanel_delete", false, false,
       "Tool \"orvanel_delete\" requires tier \"admin\"", false},
      {"read-only run_command", "read-only", std::nullopt, true, "run_command", false, false,
       "Tool \"run_command\" requires tier \"standard\"", false},
      {"allowed tools before scope", "", std::vector<std::string>{"fetch"}, false, "get_entry",
       true, true, "tool get_entry is not allowed", false},
      {"scope before drift", "", std::nullopt, false, "get_entry", true, true,
       "Tool get_entry requires tier \"token_scope\"", false},
      {"drift", "", std::nullopt, false, "get_entry", false, true,
       "tool registry has changed since this token was issued \u2014 re-issue the token with "
       "'quillbox agent token new builder'",
       false},
      {"command permission", "", std::nullopt, false, "run_command", false, false,
       "command execution not permitted for this agent: set \"canRunCommands: true\" in its "
       "profile (quillbox config set agents.builder.canRunCommands true), or add \"run_command\" "
       "to allowed_tools if tier-based scoping applies. For interactive use without running "
       "commands, use copy_to_clipboard, autotype, or request_credential instead",
       true},
      {"unregistered", "", std::nullopt, true, "made_up", false, false,
       "tool made_up is not allowed", false},
  };
  for (const Case& c : cases) {
    ToolRuntimeHarness h;
    h.config.facts.tier = c.tier;
    h.config.allowed_tools = c.allowed_tools;
    h.config.facts.can_run_commands = c.can_run_commands;
    auto refusal = h.authorize(c.tool, R"({"path":"work/a"})", c.scope_denied, c.drift);
    if (c.want.empty()) {
      EXPECT_FALSE(refusal) << c.name << ": " << (refusal ? refusal->text.view() : "");
      continue;
    }
    ASSERT_TRUE(refusal) << c.name;
    EXPECT_EQ(refusal->text.view(), c.want) << c.name;
    EXPECT_TRUE(refusal->is_error) << c.name;
    EXPECT_EQ(refusal->protocol_error, c.protocol_error) << c.name;
  }
}

TEST(StoreRuntime, DenialsLeaveRecordsButDriftOnlyItsOwn) {
  ToolRuntimeHarness h;
  h.config.facts.tier = "standard";
  ASSERT_TRUE(h.authorize("delete_entry", R"({"path":"work/a"})"));
  ASSERT_TRUE(h.authorize("search", R"({"query":5})", true));
  ASSERT_TRUE(h.authorize("health", "{}", false, true));
  EXPECT_EQ(h.log.actions(),
            (std::vector<std::string>{"tool_denied work/a refused", "tool_denied <invalid> refused",
                                      "tool_registry_drift health refused"}));
}

TEST(StoreRuntime, PolicyDecidesBeforeRegistration) {
  ToolRuntimeHarness h;
  core::Rule deny_prod;
  deny_prod.name = "no-prod";
  deny_prod.action = core::PolicyAction::prompt();
  deny_prod.conditions.path = "prod/**";
  core::Rule allow_rest;
  allow_rest.name = "rest";
  allow_rest.action = core::PolicyAction::allow();
  h.config.policy_rules = std::vector<core::Rule>{deny_prod, allow_rest};
  EXPECT_FALSE(h.authorize("get_entry", R"({"path":"work/a"})"));
  auto refused = h.authorize("get_entry", R"({"path":"prod/db"})");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->text.view(), "policy denied tool get_entry by rule no-prod");
  EXPECT_EQ(h.log.actions().back(), "policy_denied prod/db refused");
}

TEST(StoreRuntime, BiometryRulesPassValueToolsAndAskForTheRest) {
  class Biometric final : public BiometricAuthenticator {
   public:
    bool is_available() override { return true; }
    Result<void, BiometricFailure> authenticate(std::string_view reason,
                                                std::chrono::seconds) override {
      reasons.emplace_back(reason);
      if (fail) return unexpected(BiometricFailure{});
      return {};
    }
    std::vector<std::string> reasons;
    bool fail = false;
  };
  ToolRuntimeHarness h;
  core::Rule rule;
  rule.name = "touch";
  rule.action = core::PolicyAction::require_biometry();
  h.config.policy_rules = std::vector<core::Rule>{rule};
  EXPECT_FALSE(h.authorize("get_entry_value", R"({"path":"a"})"));
  EXPECT_FALSE(h.authorize("find_entries", R"({"path":"a","scope":"values"})"));
  auto refused = h.authorize("find_entries", R"({"path":"a","scope":"names"})");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->text.view(),
            "policy requires biometric verification for tool \"find_entries\", but biometric "
            "authentication is not available on this platform. Agent \"builder\" cannot execute "
            "this tool");

  ToolRuntimeHarness with_hook;
  auto hook = std::make_shared<Biometric>();
  with_hook.config.biometric = hook;
  with_hook.config.policy_rules = std::vector<core::Rule>{rule};
  EXPECT_FALSE(with_hook.authorize("get_entry", R"({"path":"a"})"));
  hook->fail = true;
  auto failed = with_hook.authorize("get_entry", R"({"path":"a"})");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->text.view(),
            "biometric verification failed for tool \"get_entry\": biometric verification for "
            "get_entry failed: touch id authentication failed");
  EXPECT_EQ(hook->reasons.front(),
            "Orvanel Vault agent \"builder\" is requesting tool \"get_entry\"");
  EXPECT_EQ(with_hook.log.actions(),
            (std::vector<std::string>{"policy_biometry a refused", "policy_biometry_passed a ok",
                                      "policy_biometry a refused",
                                      "policy_biometry_failed get_entry refused"}));
}

TEST(StoreRuntime, ReleasesAValueThroughTheGateAndCountsIt) {
  ToolRuntimeHarness h;
  h.put("work/aws", R"({"data":{"password":"hunter2","user":"al"}})");
  h.config.facts.max_secrets_in_session = 3;
  auto first = h.call("get_entry_value", R"({"path":"work/aws"})");
  ASSERT_TRUE(first && !first->is_error) << describe(first);
  EXPECT_NE(first->text.view().find("hunter2"), std::string_view::npos);
  EXPECT_NE(first->text.view().find("DATA_"), std::string_view::npos);
  EXPECT_EQ(h.runtime->secrets_in_session.load(), 2);
  EXPECT_EQ(h.releases->releases, 1);
  EXPECT_EQ(describe(h.call("get_entry_value", R"({"path":"work/aws"})")),
            "error: max secrets per session exceeded (4/3)");
  EXPECT_EQ(h.runtime->secrets_in_session.load(), 2);
  EXPECT_EQ(h.log.actions(),
            (std::vector<std::string>{"get_value work/aws ok", "get_value work/aws refused"}));
}

TEST(StoreRuntime, AsksThePersonWhenTheVaultRequiresApproval) {
  ToolRuntimeHarness h;
  h.gate->approval_required = true;
  h.put("work/aws", R"({"data":{"password":"hunter2"}})");
  auto granted = h.call("fetch", R"({"id":"work/aws"})");
  ASSERT_TRUE(granted && !granted->is_error) << describe(granted);
  EXPECT_EQ(h.approver.asked.size(), 1u);

  h.approver.answer = unexpected(GateRefusal::kApprovalDenied);
  EXPECT_EQ(describe(h.call("get_entry_value", R"({"path":"work/aws"})")),
            "error: get_entry_value refused: the approval was denied (approval_denied)");
}

TEST(StoreRuntime, FrontRefusesCancelledAndOverLimitCallsBeforeTheTool) {
  ToolRuntimeHarness h;
  test::ManualMonotonicClock monotonic;
  h.config.monotonic = &monotonic;
  h.config.rate_limit_per_minute = 2;
  h.build();
  RequestContext cancelled = RequestContext::root();
  cancelled.cancel();
  json::JsonValue args{json::JsonObject{}};
  EXPECT_EQ(describe(h.runtime->call_with_cancel("health", args, cancelled)),
            "call: upstream request cancelled");
  EXPECT_TRUE(h.call("health"));
  EXPECT_TRUE(h.call("health"));
  EXPECT_EQ(describe(h.call("health")), "call: rate limit exceeded: max 2 requests per minute");
  monotonic.advance(std::chrono::seconds(61));
  EXPECT_TRUE(h.call("health"));
}

TEST(StoreRuntime, LockedVaultIsOneAnswerAndAskedAgainNextCall) {
  struct LockedProvider final : UnlockProvider {
    UnlockOutcome unlock() override {
      ++asked;
      return VaultLocked{};
    }
    int asked = 0;
  };
  ToolRuntimeHarness h;
  auto provider = std::make_shared<LockedProvider>();
  h.config.adapter = std::make_shared<StoreAdapter>(h.vault.root.string(), provider);
  EXPECT_EQ(describe(h.call("list_entries")),
            std::string("error: ") + std::string(kVaultLockedText));
  EXPECT_EQ(describe(h.call("get_entry", R"({"path":"a"})")),
            std::string("error: ") + std::string(kVaultLockedText));
  EXPECT_EQ(provider->asked, 2);
}

TEST(StoreRuntime, AuditTailNamesTheArguments) {
  ToolRuntimeHarness h;
  h.put("work/aws", R"({"data":{"password":"hunter2"}})");
  (void)h.call("fetch", "[]");
  (void)h.call("get_entry", R"({"path":"work/aws"})");
  (void)h.call("get_entry_metadata", R"({"path":"work/aws"})");
  (void)h.call("generate_template", "{}");
  (void)h.call("generate_password", "{}");
  EXPECT_EQ(h.log.actions(),
            (std::vector<std::string>{"fetch_openai <invalid> refused", "get work/aws ok",
                                      "get_metadata work/aws ok", "generate password ok"}));
}

TEST(StoreRuntime, UnlistedNamesTakeTheGatedPath) {
  ToolRuntimeHarness h;
  EXPECT_EQ(describe(h.call("Delete_entry", R"({"path":"a"})")),
            "call: read-only runtime has no handler for Delete_entry");
}

TEST(StoreRuntime, ReleasesPassTheGatesAuditSink) {
  class RefusingAudit final : public core::ValueAccessAudit {
   public:
    Result<void, GateRefusal> record(const core::ValueAccessEvent&) override {
      return unexpected(GateRefusal::kAuditUnavailable);
    }
  };
  ToolRuntimeHarness h;
  h.put("work/aws", R"({"data":{"password":"hunter2"}})");
  RefusingAudit refusing;
  auto gate = std::make_shared<core::ValueGate>(
      core::ValueGate{h.approver, refusing, h.ledger, h.clock, h.random, false, std::nullopt});
  h.config.value_gate = gate;
  h.build();
  h.runtime->adapter().install_release_sink(new_gate_release_sink(gate));
  EXPECT_EQ(describe(h.call("get_entry_value", R"({"path":"work/aws"})")),
            "call: get entry: audit unavailable: audit_unavailable");
  h.runtime->adapter().install_release_sink(new_gate_release_sink(h.gate));
  EXPECT_TRUE(h.call("get_entry_value", R"({"path":"work/aws"})"));
}

TEST(StoreRuntime, AnswersToolsCallThroughTheServerDispatcher) {
  ToolRuntimeHarness h;
  h.put("work/aws", R"({"data":{"password":"hunter2"}})");
  h.build();
  SessionConfig config;
  config.runtime = h.runtime;
  config.tool_settings.value_access = ValueAccess::kYes;
  McpSession session = new_agent_session(config);
  ASSERT_TRUE(decode_stdio_frame(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})", session));
  auto answer = decode_stdio_frame(
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_entry_value",)"
      R"("arguments":{"path":"work/aws"}}})",
      session);
  ASSERT_TRUE(answer && *answer) << (answer ? "no answer" : answer.error());
  EXPECT_NE((*answer)->view().find("hunter2"), std::string_view::npos) << (*answer)->view();
  EXPECT_NE((*answer)->view().find("\"isError\":false"), std::string_view::npos);
}

TEST(PolicyContext, CleansPathsAndReadsTheBranch) {
  EXPECT_EQ(clean_policy_request_path("a/./b/../c"), "a/c");
  EXPECT_EQ(clean_policy_request_path("../../x"), "../../x");
  EXPECT_EQ(clean_policy_request_path("/../x"), "/x");
  EXPECT_EQ(clean_policy_request_path("//"), "/");
  EXPECT_EQ(clean_policy_request_path("."), ".");
  EXPECT_EQ(clean_policy_request_path(""), "");

  test::FakeCommandRunner runner;
  runner.answer = [](const test::FakeCommandRunner::Call&) {
    return test::FakeCommandRunner::exited(0, "HEAD\n");
  };
  core::PolicyRequest detached =
      git_branch_context({"/work/repo", ""}, "a", "x/../y", "run", {}, runner);
  EXPECT_EQ(detached.env.at("GIT_BRANCH"), "");
  EXPECT_EQ(detached.path, "y");
  ASSERT_EQ(runner.calls().size(), 1u);
  EXPECT_EQ(runner.calls()[0].args,
            (std::vector<std::string>{"-C", "/work/repo", "rev-parse", "--abbrev-ref", "HEAD"}));
  core::PolicyRequest given = git_branch_context({"/w", "main"}, "a", "p", "get", {}, runner);
  EXPECT_EQ(given.env.at("GIT_BRANCH"), "main");
  EXPECT_EQ(runner.calls().size(), 1u);
}

}  // namespace
}  // namespace quillbox::mcp
