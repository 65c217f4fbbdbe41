#include "mcp/runtime/call.hpp"

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "mcp/runtime/value_release.hpp"
#include "testing/fake_mcp_runtime.hpp"
#include "testing/random_sources.hpp"

namespace quillbox::mcp {
namespace {

json::JsonValue args(std::string_view text) { return *json::parse_json(text); }

// "ok: text", "error: text" or "failure: message".
std::string outcome_text(const ToolCallOutcome& outcome) {
  if (!outcome) return "failure: " + outcome.error().message;
  return std::string(outcome->is_error ? "error: " : "ok: ") + std::string(outcome->text.view());
}

struct Runtime {
  Runtime() {
    host.runtime_facts.agent_name = "bot";
    host.runtime_facts.tier = "admin";
    host.runtime_facts.allowed_paths = {"work"};
    host.runtime_facts.vault_dir = "/v";
    host.add_entry("work/b", {"password", "user"});
    host.add_entry("work/a", {"token"}, /*auto_rotate=*/true);
    host.add_entry("workshop/x", {});
  }
  std::string call(std::string_view tool, std::string_view arguments = "{}") {
    test::CountingRandom random;
    return outcome_text(call_runtime_tool(host, tool, args(arguments), nullptr, random));
  }
  test::FakeToolHost host;
};

TEST(RuntimeTools, AnswerFromTheRuntimesFacts) {
  Runtime r;
  r.host.runtime_facts.cache_backend = "memory";
  r.host.runtime_facts.cache_message = "a <note>";
  r.host.runtime_facts.auth_method = "passphrase";
  struct Case {
    std::string tool;
    std::string arguments;
    std::string result;
  };
  const Case cases[] = {
      {"health", "{}",
       R"(ok: {"server":"Orvanel Vault MCP","status":"healthy","transport":"stdio","version":"1.0.0"})"},
      {"Health", "{}", "failure: read-only runtime has no handler for Health"},
      {"health ", "{}", "failure: read-only runtime has no handler for health "},
      {"get_auth_status", "{}",
       R"(ok: {"cache":{"backend":"memory","persistent":false,"message":"a <note>"},"method":"passphrase","touchIDAvailable":false})"},
      {"run_command", "{}", "failure: run_command has no configured command executor"},
      {"execute_with_secret", "{}",
       "failure: execute_with_secret has no configured command executor"},
      {"list_entries", "{}", R"(failure: access denied: path "" outside allowed scope)"},
      // A plain byte prefix: work keeps workshop/x.
      {"list_entries", R"({"prefix":"work"})", R"(ok: ["work/a","work/b","workshop/x"])"},
      {"list_entries", R"({"prefix":"work/","include_details":"yes"})",
       R"(ok: ["work/a","work/b"])"},
      {"list_entries", R"({"prefix":"work/","include_details":true})",
       R"(ok: [{"auto_rotate":true,"field_count":1,"path":"work/a"},{"field_count":2,"path":"work/b"}])"},
      {"get_entry", R"({"path":7})", R"(error: argument "path" is not a string)"},
      {"get_entry", "[]", R"(error: missing string argument "path")"},
      {"get_entry", R"({"path":"home/x"})",
       R"(failure: access denied: path "home/x" outside allowed scope)"},
      {"get_entry_metadata", R"({"path":"work/zz"})", "error: entry not found: work/zz"},
      {"get_entry", R"({"path":"work/b"})",
       R"(ok: {"auto_rotate":false,"field_count":2,"fields":[{"kind":"string","name":"password","revealable":true},{"kind":"string","name":"user","revealable":true}],"meta":{"created":"2024-05-01T10:00:00.5+02:00","updated":"not a time","version":3},"path":"work/b"})"},
      {"orvanel_search", "{}",
       R"(error: missing required argument: missing string argument "intent")"},
      {"orvanel_search", R"({"intent":"whoami","return":"NAMES"})",
       R"(ok: [{"name":"orvanel_whoami","description":"Return the agent profile, available/unavailable tools, quotas, and vault status","input_schema":{"properties":{},"type":"object"},"risk_level":"low","tier_required":"any"}])"},
      {"fetch", R"({"id":"work/a"})", "ok: handled fetch"},
  };
  for (const Case& c : cases) EXPECT_EQ(r.call(c.tool, c.arguments), c.result) << c.tool;

  // With the store failing, the listing tools fail with its text.
  r.host.store_failure = "vault locked";
  EXPECT_EQ(r.call("list_entries", R"({"prefix":"work"})"), "failure: list entries: vault locked");
  EXPECT_EQ(r.call("get_entry", R"({"path":"work/a"})"), "failure: get entry: vault locked");
  EXPECT_EQ(r.call("orvanel_whoami"), "failure: list entries: vault locked");
  // An entry tool the host does not handle is refused like an unknown name.
  r.host.handles_entry_tools = false;
  EXPECT_EQ(r.call("fetch"), "failure: read-only runtime has no handler for fetch");
}

TEST(RuntimeTools, WhoamiReportsProfileToolsQuotasAndVault) {
  Runtime r;
  r.host.runtime_facts.max_reads_per_hour = 10;
  r.host.runtime_facts.reads_used = 4;
  r.host.runtime_facts.available_tools = {"health"};
  r.host.runtime_facts.unavailable_tools = {{"run_command", "blocked_by_agent", "no"}};
  std::string text = r.call("orvanel_whoami");
  EXPECT_NE(
      text.find(
          R"("profile":{"allowed_paths":["work"],"approval_mode":"","can_run_commands":false,"can_use_autotype":false,"can_use_clipboard":false,"can_write":false,"name":"bot","redact_fields":null,"tier":"admin"})"),
      std::string::npos)
      << text;
  EXPECT_NE(
      text.find(
          R"("quotas":{"reads_per_day":{"limit":0,"used":4},"reads_per_hour":{"limit":10,"used":4},"secrets_per_session":{"limit":0,"used":0}})"),
      std::string::npos)
      << text;
  EXPECT_NE(
      text.find(
          R"("tools":{"available":["health"],"unavailable":[{"code":"blocked_by_agent","name":"run_command","reason":"no"}]})"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("vault":{"dir":"/v","entries_count":3,"unlocked":false})"),
            std::string::npos)
      << text;

  r.host.runtime_facts.tool_filter = ToolAvailabilityContext{};
  r.host.runtime_facts.tool_filter->allowed_tools = {"health"};
  text = r.call("orvanel_whoami");
  EXPECT_NE(
      text.find(
          R"("tools":{"available":["health"],"unavailable":[{"code":"blocked_by_agent","name":"get_auth_status")"),
      std::string::npos)
      << text;
}

TEST(RuntimeTools, GeneratePasswordReadsLengthAndSymbols) {
  Runtime r;
  struct Case {
    std::string arguments;
    std::size_t length;
  };
  const Case cases[] = {
      {"{}", 16},
      {R"({"length":12.9})", 12},
      {R"({"length":-5})", 16},
      {R"({"length":0})", 16},
      {R"({"length":"20"})", 16},
      {R"({"length":1024})", 1024},
  };
  for (const Case& c : cases) {
    std::string out = r.call("generate_password", c.arguments);
    ASSERT_TRUE(out.starts_with("ok: ")) << c.arguments << ": " << out;
    EXPECT_EQ(out.size() - 4, c.length) << c.arguments;
  }
  EXPECT_EQ(r.call("generate_password", R"({"length":1025})"),
            "failure: password length must be at most 1024");
  EXPECT_EQ(r.call("generate_password", R"({"length":1e300})"),
            "failure: password length must be at most 1024");
  std::string plain = r.call("generate_password", R"({"length":200,"symbols":false})");
  EXPECT_EQ(plain.find_first_of("!@#$%^&*()-_=+[]{}|;:,.<>?/~", 4), std::string::npos);
  std::string symbols = r.call("generate_password", R"({"length":200,"symbols":"no"})");
  EXPECT_NE(symbols.find_first_of("!@#$%^&*()-_=+[]{}|;:,.<>?/~", 4), std::string::npos);
}

// The gate's outcome in a compact form: "none", "ok: ...", "error: ...", "failure: ..." or
// "approved: paths".
std::string gate_text(ValueGateOutcome outcome) {
  if (std::holds_alternative<NoValueGate>(outcome)) return "none";
  if (auto* refusal = std::get_if<ToolCallOutcome>(&outcome)) return outcome_text(*refusal);
  std::string paths = "approved:";
  for (const ValueAccessTarget& t : std::get<ApprovedReadSet>(outcome).targets) {
    paths += " " + t.path;
  }
  return paths;
}

TEST(ValueReleaseGate, RefusesEarlyAndAsksForExactlyTheEntriesRead) {
  struct Case {
    std::string name;
    std::string tool;
    std::string arguments;
    std::string outcome;
  };
  const Case cases[] = {
      {"ungated tool", "get_entry", R"({"path":"work/a"})", "none"},
      {"fetch outside scope", "fetch", R"({"id":"home/x"})",
       R"(error: access denied: path "home/x" outside allowed scope)"},
      {"value read outside scope", "get_entry_value", R"({"path":"home/x"})",
       R"(failure: access denied: path "home/x" outside allowed scope)"},
      {"quarantine", "fetch", R"({"id":"quarantine/x"})",
       "error: entry is in quarantine \u2014 run 'quillbox import review promote' to make it "
       "accessible"},
      {"missing entry", "fetch", R"({"id":"work/zz"})", "none"},
      {"argument error falls through", "fetch", R"({"id":5})", "none"},
      {"fetch", "fetch", R"({"id":"work/a"})", "approved: work/a"},
      {"totp outside scope", "generate_totp", R"({"path":"x"})",
       R"(failure: access denied: path "x" outside allowed scope)"},
      {"bad handle", "secret_unseal", R"({"handle":"work/a"})",
       "error: invalid handle format: work/a"},
      {"fieldless handle", "secret_unseal", R"({"handle":"op://work/a/"})",
       "error: secret_unseal requires a field handle"},
      {"handle", "secret_unseal", R"({"handle":"op://work/a/token"})", "approved: work/a"},
      {"find_entries by path is never gated", "find_entries", R"({"query":"a","scope":"paths"})",
       "none"},
      {"value search", "find_entries", R"({"query":"a","scope":"values"})",
       "approved: work/a work/b workshop/x"},
      {"clipboard not permitted", "copy_to_clipboard", R"({"path":"work/a"})",
       "failure: clipboard operations not permitted for this agent"},
      {"commands approve themselves", "run_command", R"({"command":["ls"]})", "none"},
  };
  for (const Case& c : cases) {
    Runtime r;
    r.host.runtime_facts.allowed_paths = {"work", "quarantine"};
    r.host.runtime_facts.can_read_values = true;
    test::FakeToolValueGate gate;
    r.host.gate = &gate;
    EXPECT_EQ(gate_text(gate_value_access_tool(r.host, c.tool, args(c.arguments))), c.outcome)
        << c.name;
  }
}

TEST(ValueReleaseGate, ApprovalModesAndGateAnswers) {
  Runtime r;
  test::FakeToolValueGate gate;
  auto gate_for = [&](std::string_view tool, std::string_view arguments) {
    return gate_text(gate_value_access_tool(r.host, tool, args(arguments)));
  };
  // No gate: an approved call is required.
  EXPECT_EQ(gate_for("fetch", R"({"id":"work/a"})"),
            "error: fetch requires an approved call: value access on this vault needs an approval "
            "(design \u00a75.4)");
  r.host.gate = &gate;
  // get_entry_value's own mode test.
  EXPECT_EQ(gate_for("get_entry_value", R"({"path":"work/a"})"),
            "error: get_entry_value requires approval but no interactive approval is available");
  r.host.runtime_facts.approval_mode = "deny";
  EXPECT_EQ(gate_for("get_entry_value", R"({"path":"work/a"})"),
            "error: get_entry_value denied: approval mode is 'deny'");
  EXPECT_EQ(gate_for("search", R"({"query":"a"})"),
            "error: search denied: approval mode is 'deny'");
  // With deny and a gate that is on, the handlers refuse themselves.
  EXPECT_EQ(gate_for("fetch", R"({"id":"work/a"})"), "none");
  r.host.runtime_facts.approval_mode = "auto";
  EXPECT_EQ(gate_for("get_entry_value", R"({"path":"work/a","field":"token"})"),
            "approved: work/a");
  ASSERT_FALSE(gate.requests.empty());
  const ToolApprovalRequest& asked = gate.requests.back();
  EXPECT_EQ(asked.operation, core::AccessOperation::kReveal);
  EXPECT_EQ(asked.field, "token");
  EXPECT_EQ(asked.description, "read a secret value over MCP");
  EXPECT_EQ(asked.agent_name, "bot");
  EXPECT_EQ(asked.targets[0].digest, crypto::sha256(r.host.entries["work/a"].stored));
  gate_for("get_entry_value", R"({"path":"work/a"})");
  EXPECT_EQ(gate.requests.back().operation, core::AccessOperation::kRevealEntry);

  gate.refusal = GateRefusal::kApprovalDenied;
  EXPECT_EQ(gate_for("fetch", R"({"id":"work/a"})"),
            "error: fetch refused: the approval was denied (approval_denied)");
  gate.refusal = GateRefusal::kApprovalUnavailable;
  EXPECT_TRUE(
      gate_for("fetch", R"({"id":"work/a"})").starts_with("error: value access on vault \"/v\""));

  // Value searches: nothing in scope asks nobody; a failed discovery says why.
  gate.refusal.reset();
  r.host.runtime_facts.allowed_paths = {"."};
  EXPECT_EQ(gate_for("search", R"({"query":"a"})"), "none");
  r.host.runtime_facts.allowed_paths = {"*"};
  r.host.discovery_failure = mcp::DiscoveryFailure::kEntryChanged;
  EXPECT_EQ(gate_for("search", R"({"query":"a"})"),
            "error: search refused: a concurrent writer changed an entry while discovering the "
            "search scope; retry the call (entry_changed)");
  r.host.discovery_failure = mcp::DiscoveryFailure::kFailed;
  EXPECT_EQ(gate_for("search", R"({"query":"a"})"),
            "error: search refused: could not discover in-scope entries; to repair the name "
            "catalog, run quillbox verify --rebuild locally (search_discovery_failed)");
  r.host.discovery_failure.reset();
  r.host.entries.clear();
  EXPECT_EQ(gate_for("search", R"({"query":"a"})"), "none");
  r.host.store_failure = "read failed";
  EXPECT_EQ(gate_for("fetch", R"({"id":"work/a"})"), "failure: read failed");
}

TEST(ValueReleaseGate, ClipboardAndAutotypeChecks) {
  RuntimeFacts facts;
  facts.allowed_paths = {"work"};
  facts.can_use_clipboard = true;
  facts.can_use_autotype = true;
  auto clip = check_clipboard_request(facts, args(R"({"path":"work/a"})"));
  ASSERT_TRUE(clip.has_value());
  EXPECT_EQ(clip->path, "work/a");
  EXPECT_EQ(outcome_text(check_clipboard_request(facts, args(R"({"path":"x\"y"})")).error()),
            "failure: access denied: path x\"y outside allowed scope");
  EXPECT_EQ(outcome_text(check_autotype_request(facts, args(R"({"path":"x\"y"})")).error()),
            "failure: access denied: path \"x\\\"y\" outside allowed scope");
  EXPECT_EQ(outcome_text(check_autotype_request(facts, args("{}")).error()),
            R"(error: missing string argument "path")");
  EXPECT_EQ(check_autotype_request(facts, args(R"({"path":"work/a","field":""})"))->field, "");
  EXPECT_EQ(check_autotype_request(facts, args(R"({"path":"work/a","field":3})"))->field,
            "password");
  facts.can_use_autotype = false;
  EXPECT_EQ(outcome_text(check_autotype_request(facts, args(R"({"path":"work/a"})")).error()),
            "failure: autotype operations not permitted for this agent");
}

TEST(ValueReleaseGate, GatedRuntimeChecksTheContextFirst) {
  Runtime r;
  test::FakeToolValueGate gate;
  r.host.gate = &gate;
  r.host.runtime_facts.can_read_values = true;
  RequestContext context = RequestContext::root();
  EXPECT_EQ(
      outcome_text(run_gated_runtime_tool(r.host, "fetch", args(R"({"id":"work/a"})"), context)),
      "ok: handled fetch");
  ASSERT_EQ(r.host.handled.size(), 1u);
  EXPECT_EQ(r.host.handled[0].second, 1u);  // the approved set reached the handler
  EXPECT_EQ(
      outcome_text(run_gated_runtime_tool(r.host, "fetch", args(R"({"id":"home/x"})"), context)),
      R"(error: access denied: path "home/x" outside allowed scope)");
  context.cancel();
  EXPECT_EQ(outcome_text(run_gated_runtime_tool(r.host, "health", args("{}"), context)),
            "failure: upstream request cancelled");
  EXPECT_EQ(r.host.handled.size(), 1u);
}

TEST(ApprovedCalls, AreRequiredWithoutAskingForOne) {
  auto refused = require_approved_call(nullptr, "approve_share");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is_error);
  EXPECT_EQ(refused.error().text.view(),
            "approve_share requires an approved call: value access on this vault needs an "
            "approval (design \u00a75.4)");
  ApprovedReadSet approved;
  EXPECT_EQ(*require_approved_call(&approved, "x"), &approved);
}

TEST(RuntimeInterface, DefaultOperationsForwardToTheOthers) {
  test::FakeMcpRuntime runtime;
  runtime.authorize("health", json::JsonValue());
  runtime.authorize_flagged("health", json::JsonValue(), true);
  ASSERT_EQ(runtime.authorizations.size(), 2u);
  EXPECT_FALSE(runtime.authorizations[0].scope_denied || runtime.authorizations[0].registry_drift);
  EXPECT_FALSE(runtime.authorizations[1].scope_denied);
  EXPECT_TRUE(runtime.authorizations[1].registry_drift);
  EXPECT_EQ(outcome_text(runtime.call("health", json::JsonValue())), "ok: ran health");
  ASSERT_TRUE(runtime.last_context.has_value());
  EXPECT_FALSE(runtime.last_context->cancelled());
  EXPECT_FALSE(runtime.last_context->deadline.has_value());
  EXPECT_EQ(runtime.runtime_label(), "fake-agent");
}

}  // namespace
}  // namespace quillbox::mcp
