#include "core/gate/approval_request.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/gate/manifest_subjects.hpp"
#include "core/gate/prompt_text.hpp"
#include "core/gate/runtime_access_file.hpp"
#include "testing/gate_fixtures.hpp"
#include "testing/random_sources.hpp"
#include "testing/testing.hpp"

namespace quillbox::core {
namespace {

using test::bytes_of;

constexpr std::int64_t kT = 1767225600;

class FixedClock final : public SessionClock {
 public:
  WallTime now() const override { return {seconds, 0}; }
  std::int64_t seconds = kT;
};

class FakeApprover final : public ValueApprover {
 public:
  std::optional<ApprovalMethod> available = ApprovalMethod::kPassphraseTty;
  Result<ApprovalMethod, GateRefusal> answer = ApprovalMethod::kPassphraseTty;
  std::function<void()> while_asking;  // what happens in the vault while the prompt is open
  int asked = 0;
  int probed = 0;
  ApprovalDescription last_description;
  bool last_allow_device_password = false;

  std::optional<ApprovalMethod> is_available() override {
    ++probed;
    return available;
  }
  Result<ApprovalMethod, GateRefusal> approve(const ApprovalDescription& description,
                                              std::chrono::nanoseconds,
                                              bool allow_device_password) override {
    ++asked;
    last_description = description;
    last_allow_device_password = allow_device_password;
    if (while_asking) while_asking();
    return answer;
  }
};

struct SeenEvent {
  ApprovalPhase phase;
  std::string reason;
  std::string method;
  std::string request_id;
  std::string oauth_client;
  std::size_t targets;
};

class RecordingAudit final : public ValueAccessAudit {
 public:
  std::vector<SeenEvent> events;
  std::optional<ApprovalPhase> refuse_at;

  Result<void, GateRefusal> record(const ValueAccessEvent& e) override {
    events.push_back({e.phase, e.reason ? std::string(*e.reason) : "",
                      e.method ? std::string(approval_method_name(*e.method)) : "",
                      std::string(e.request_id), e.oauth ? e.oauth->request.client_id : "",
                      e.targets.size()});
    if (refuse_at == e.phase) return unexpected(GateRefusal::kAuditUnavailable);
    return {};
  }
  std::vector<ApprovalPhase> phases() const {
    std::vector<ApprovalPhase> out;
    for (const auto& e : events) out.push_back(e.phase);
    return out;
  }
};

// A vault with two entries, a real runtime-access ledger in its directory and fakes for the rest.
struct Fixture {
  test::TempDir dir;
  test::MemoryItemSource items;
  FakeApprover approver;
  RecordingAudit audit;
  FileRuntimeAccessLedger ledger{dir.path().string()};
  FixedClock clock;
  test::CountingRandom random{0x10};
  ValueGate gate{approver, audit, ledger, clock, random, true, std::nullopt};
  ManifestStatement manifest;
  std::vector<std::string> lines;

  Fixture() {
    items.entries["work/aws"] = bytes_of("AWS");
    items.entries["work/db"] = bytes_of("DB");
    manifest.operation = AccessOperation::kReveal;
    manifest.targets = {{"work/aws", entry_short_digest(as_bytes("AWS"))}};
  }

  ValueApprovalRequest request(AccessOperation op = AccessOperation::kReveal) {
    return ValueApprovalRequest{op,         manifest,   LocalProcessCaller{"unknown", 4242},
                                "work/aws", "password", std::nullopt,
                                lines,      nullptr,    items};
  }
  LimiterState limiter() {
    auto path = dir / ".runtime-access.json";
    return read_limiter_state(std::filesystem::exists(path) ? test::read_file(path) : "",
                              clock.now());
  }
};

std::string outcome(const Result<ValueApproval, GateRefusal>& r) {
  return r ? "ok" : std::string(gate_refusal_code(r.error()));
}

TEST(ValueApproval, GrantedThroughThePromptAndReported) {
  Fixture f;
  auto approval = obtain_value_approval(f.gate, f.request());
  ASSERT_EQ(outcome(approval), "ok");
  EXPECT_EQ(approval->method, ApprovalMethod::kPassphraseTty);
  EXPECT_EQ(approval->operation, AccessOperation::kReveal);
  EXPECT_EQ(approval->targets, f.manifest.targets);
  EXPECT_EQ(approval->manifest_digest, gate_manifest_digest(f.manifest));
  EXPECT_EQ(approval->request_id, "101112131415161718191a1b1c1d1e1f");
  EXPECT_EQ(approval->approved_at.seconds, kT);

  EXPECT_EQ(f.audit.phases(),
            (std::vector<ApprovalPhase>{ApprovalPhase::kRequested, ApprovalPhase::kGranted}));
  EXPECT_EQ(f.audit.events[0].method, "");
  EXPECT_EQ(f.audit.events[1].method, "passphrase_tty");
  EXPECT_EQ(f.audit.events[1].request_id, approval->request_id);
  EXPECT_EQ(f.approver.last_description.title, "Orvanel Vault");
  EXPECT_EQ(f.approver.last_description.lines,
            (std::vector<std::string>{
                "Orvanel Vault — reveal password of work/aws",
                "Caller: unverified process \"unknown\" (pid 4242) — not authenticated"}));
  EXPECT_TRUE(f.approver.last_allow_device_password);
  EXPECT_EQ(f.limiter().prompts, (std::vector<std::uint64_t>{kT}));

  ASSERT_TRUE(record_value_access(f.gate, *approval));
  EXPECT_EQ(f.audit.events.back().phase, ApprovalPhase::kReleased);
  EXPECT_EQ(f.audit.events.back().method, "passphrase_tty");
  EXPECT_EQ(f.audit.events.back().targets, 1u);
}

TEST(ValueApproval, RefusedBeforeAnyPrompt) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> setup;
    AccessOperation operation;
    const char* expected;
  };
  const Case cases[] = {
      {"manifest of another operation",
       [](Fixture& f) { f.manifest.operation = AccessOperation::kCopy; }, AccessOperation::kReveal,
       "invalid_manifest"},
      {"empty manifest", [](Fixture& f) { f.manifest.targets.clear(); }, AccessOperation::kReveal,
       "invalid_manifest"},
      {"no method", [](Fixture& f) { f.approver.available.reset(); }, AccessOperation::kReveal,
       "approval_unavailable"},
      {"method none", [](Fixture& f) { f.approver.available = ApprovalMethod::kNone; },
       AccessOperation::kReveal, "approval_unavailable"},
      {"device password with fallback passphrase_tty",
       [](Fixture& f) {
         f.approver.available = ApprovalMethod::kDevicePassword;
         f.gate.approval_fallback = ApprovalFallback::kPassphraseTty;
       },
       AccessOperation::kReveal, "approval_unavailable"},
      {"device password with fallback none",
       [](Fixture& f) {
         f.approver.available = ApprovalMethod::kDevicePassword;
         f.gate.approval_fallback = ApprovalFallback::kNone;
       },
       AccessOperation::kReveal, "approval_unavailable"},
      {"totp needs no field", [](Fixture& f) { f.manifest.operation = AccessOperation::kTotp; },
       AccessOperation::kTotp, "ok"},
  };
  for (const Case& c : cases) {
    Fixture f;
    c.setup(f);
    auto r = obtain_value_approval(f.gate, f.request(c.operation));
    EXPECT_EQ(outcome(r), c.expected) << c.name;
    if (std::string(c.expected) != "ok") {
      EXPECT_EQ(f.approver.asked, 0) << c.name;
      EXPECT_TRUE(f.audit.events.empty()) << c.name;
      EXPECT_FALSE(std::filesystem::exists(f.dir / ".runtime-access.json")) << c.name;
    }
  }

  Fixture f;
  auto request = f.request();
  request.field.reset();
  EXPECT_EQ(outcome(obtain_value_approval(f.gate, request)), "invalid_manifest");
  EXPECT_EQ(f.approver.asked, 0);

  test::FailingRandom failing;
  ValueGate no_random{f.approver, f.audit, f.ledger, f.clock, failing, true, std::nullopt};
  EXPECT_EQ(outcome(obtain_value_approval(no_random, f.request())), "random_unavailable");
  EXPECT_EQ(f.approver.asked, 0);
}

TEST(ValueApproval, GrantedAtOnceWhenNotRequired) {
  Fixture f;
  f.gate.approval_required = false;
  f.approver.available.reset();
  auto approval = obtain_value_approval(f.gate, f.request());
  ASSERT_EQ(outcome(approval), "ok");
  EXPECT_EQ(approval->method, ApprovalMethod::kNone);
  EXPECT_EQ(f.approver.probed, 0);
  EXPECT_TRUE(f.audit.events.empty());
  EXPECT_FALSE(std::filesystem::exists(f.dir / ".runtime-access.json"));
}

TEST(ValueApproval, DevicePasswordServesOnlyWithItsFallback) {
  for (auto fallback :
       {std::optional<ApprovalFallback>(), std::optional(ApprovalFallback::kDevicePassword)}) {
    Fixture f;
    f.approver.available = ApprovalMethod::kDevicePassword;
    f.approver.answer = ApprovalMethod::kDevicePassword;
    f.gate.approval_fallback = fallback;
    EXPECT_EQ(outcome(obtain_value_approval(f.gate, f.request())), "ok");
    EXPECT_TRUE(f.approver.last_allow_device_password);
  }
  Fixture f;
  f.gate.approval_fallback = ApprovalFallback::kNone;
  EXPECT_EQ(outcome(obtain_value_approval(f.gate, f.request())), "ok");
  EXPECT_FALSE(f.approver.last_allow_device_password);
}

TEST(ValueApproval, DenialsAreCountedAndReported) {
  struct Case {
    GateRefusal answer;
    const char* reason;
    std::uint32_t counted;
  };
  const Case cases[] = {
      {GateRefusal::kApprovalDenied, "approval_denied", 1},
      {GateRefusal::kApprovalBusy, "approval_denied", 1},
      {GateRefusal::kApprovalTimeout, "approval_timeout", 1},
      {GateRefusal::kApprovalUnavailable, "approval_unavailable", 0},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.approver.answer = unexpected(c.answer);
    f.audit.refuse_at = ApprovalPhase::kDenied;  // ignored at this step
    auto r = obtain_value_approval(f.gate, f.request());
    EXPECT_EQ(outcome(r), gate_refusal_code(c.answer));
    ASSERT_EQ(f.audit.events.size(), 2u) << c.reason;
    EXPECT_EQ(f.audit.events[1].phase, ApprovalPhase::kDenied);
    EXPECT_EQ(f.audit.events[1].reason, c.reason);
    EXPECT_EQ(f.audit.events[1].method, "");
    EXPECT_EQ(f.limiter().consecutive_non_approvals, c.counted) << c.reason;
    EXPECT_EQ(f.limiter().prompts.size(), 1u) << "the prompt is recorded: " << c.reason;
  }
}

TEST(ValueApproval, ThreeDenialsCoolDownAndSevenPromptsAreTooMany) {
  Fixture f;
  f.approver.answer = unexpected(GateRefusal::kApprovalDenied);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(outcome(obtain_value_approval(f.gate, f.request())), "approval_denied");
  }
  EXPECT_EQ(outcome(obtain_value_approval(f.gate, f.request())), "approval_busy");
  EXPECT_EQ(f.approver.asked, 3) << "a cooldown refuses without asking";
  f.clock.seconds += 30;
  f.approver.answer = ApprovalMethod::kPassphraseTty;
  EXPECT_EQ(outcome(obtain_value_approval(f.gate, f.request())), "ok");

  Fixture g;
  for (int i = 0; i < 6; ++i) ASSERT_EQ(outcome(obtain_value_approval(g.gate, g.request())), "ok");
  std::size_t events = g.audit.events.size();
  EXPECT_EQ(outcome(obtain_value_approval(g.gate, g.request())), "approval_busy");
  EXPECT_EQ(g.approver.asked, 6);
  EXPECT_EQ(g.audit.events.size(), events) << "nothing reported for a refused check";
}

TEST(ValueApproval, TheVaultIsCheckedAgainAfterTheUserApproved) {
  struct Case {
    const char* name;
    AccessOperation operation;
    std::function<void(test::MemoryItemSource&)> change;
    const char* expected;
  };
  const Case cases[] = {
      {"target rewritten", AccessOperation::kReveal,
       [](test::MemoryItemSource& v) { v.entries["work/aws"] = bytes_of("AWS2"); },
       "entry_changed"},
      {"unrelated entry added", AccessOperation::kReveal,
       [](test::MemoryItemSource& v) { v.entries["new"] = bytes_of("N"); }, "ok"},
      {"entry added during an export", AccessOperation::kExport,
       [](test::MemoryItemSource& v) { v.entries["new"] = bytes_of("N"); }, "entry_changed"},
      {"export unchanged", AccessOperation::kExport, [](test::MemoryItemSource&) {}, "ok"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.manifest.operation = c.operation;
    f.manifest.targets = {{"work/aws", entry_short_digest(as_bytes("AWS"))},
                          {"work/db", entry_short_digest(as_bytes("DB"))}};
    f.approver.while_asking = [&f, &c] { c.change(f.items); };
    auto r = obtain_value_approval(f.gate, f.request(c.operation));
    EXPECT_EQ(outcome(r), c.expected) << c.name;
    bool granted =
        !f.audit.events.empty() && f.audit.events.back().phase == ApprovalPhase::kGranted;
    EXPECT_EQ(granted, std::string(c.expected) == "ok") << c.name;
    EXPECT_EQ(f.limiter().consecutive_non_approvals, 0u) << "the user did approve: " << c.name;
  }
}

TEST(ValueApproval, AuditRefusalsStopTheRequestAndTheGrant) {
  Fixture f;
  f.audit.refuse_at = ApprovalPhase::kRequested;
  EXPECT_EQ(outcome(obtain_value_approval(f.gate, f.request())), "audit_unavailable");
  EXPECT_EQ(f.approver.asked, 0);
  EXPECT_EQ(f.limiter().prompts.size(), 1u) << "the prompt stays recorded";

  Fixture g;
  g.audit.refuse_at = ApprovalPhase::kGranted;
  EXPECT_EQ(outcome(obtain_value_approval(g.gate, g.request())), "audit_unavailable");
  EXPECT_EQ(g.approver.asked, 1);
}

TEST(ValueApproval, OAuthClientContextTravelsWithTheEvents) {
  Fixture f;
  OAuthClientContext oauth{test::fixture_flow_id(), test::fixture_request()};
  auto m = oauth_pending_manifest_subject(oauth.flow_id, oauth.request, 1, 2);
  ASSERT_TRUE(m);
  f.manifest = *m;
  f.items.items["oauth-pending"] =
      encode_oauth_pending_envelope(oauth.request, oauth.flow_id, 1, 2);
  auto request = f.request(AccessOperation::kOauthGrant);
  request.oauth = &oauth;
  EXPECT_EQ(outcome(obtain_value_approval(f.gate, request)), "ok");
  ASSERT_EQ(f.audit.events.size(), 2u);
  EXPECT_EQ(f.audit.events[0].oauth_client, "client-1");
  EXPECT_EQ(f.approver.last_description.lines.front(),
            "Orvanel Vault — approve a client for this vault");

  // The flow changed while the user looked at the prompt.
  Fixture g;
  g.manifest = *m;
  g.items.items["oauth-pending"] = bytes_of("changed");
  auto changed = g.request(AccessOperation::kOauthGrant);
  changed.oauth = &oauth;
  EXPECT_EQ(outcome(obtain_value_approval(g.gate, changed)), "oauth_flow_changed");
}

TEST(ApprovalDescriptionText, WordsTheAction) {
  std::string long_path(150, 'x');
  long_path.replace(0, 3, "top");
  std::vector<std::string> lines = {"", "  extra line  ", "\x1b[31m"};
  struct Case {
    const char* name;
    AccessOperation op;
    std::optional<std::string_view> path;
    std::optional<std::string_view> field;
    std::optional<std::string_view> detail;
    std::vector<std::string> expected;  // without the caller line
  };
  const Case cases[] = {
      {"export needs nothing",
       AccessOperation::kExport,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {"Orvanel Vault — export entries from this vault"}},
      {"migrate",
       AccessOperation::kMigrate,
       "a/b",
       "pw",
       "to the agent vault",
       {"Orvanel Vault — move pw of a/b into another vault", "to the agent vault"}},
      {"a long path is shortened",
       AccessOperation::kRun,
       long_path,
       std::nullopt,
       std::nullopt,
       {"Orvanel Vault — run a command with " + long_path.substr(0, 55) + "…" +
        short_text_digest(as_bytes(long_path)) + "…" + long_path.substr(95)}},
      {"hidden characters leave the path",
       AccessOperation::kTotp,
       "a\u202eb\n",
       std::nullopt,
       "\t",
       {"Orvanel Vault — read the one-time code of ab"}},
  };
  for (const Case& c : cases) {
    auto d =
        describe_access_action(c.op, c.path, c.field, c.detail, {}, AgentProfileCaller{"claude"});
    ASSERT_TRUE(d) << c.name;
    std::vector<std::string> expected = c.expected;
    expected.push_back(
        "Caller: agent profile \"claude\" via MCP (profile name, not authenticated)");
    EXPECT_EQ(d->lines, expected) << c.name;
  }
  auto with_lines = describe_access_action(AccessOperation::kExport, {}, {}, {}, lines,
                                           LocalProcessCaller{"a\"b\\c\nd", 7});
  ASSERT_TRUE(with_lines);
  EXPECT_EQ(with_lines->lines,
            (std::vector<std::string>{"Orvanel Vault — export entries from this vault",
                                      "  extra line  ", "[31m",
                                      "Caller: unverified process \"abcd\" (pid 7) — not "
                                      "authenticated"}));
  for (auto [op, path, field] :
       {std::tuple{AccessOperation::kReveal, std::optional<std::string_view>("p"),
                   std::optional<std::string_view>()},
        std::tuple{AccessOperation::kFetch, std::optional<std::string_view>(),
                   std::optional<std::string_view>("f")},
        std::tuple{AccessOperation::kCopy, std::optional<std::string_view>("\n"),
                   std::optional<std::string_view>("f")}}) {
    auto r = describe_access_action(op, path, field, {}, {}, AgentProfileCaller{"x"});
    ASSERT_FALSE(r) << access_operation_name(op);
    EXPECT_EQ(r.error(), GateRefusal::kInvalidManifest);
  }
}

}  // namespace
}  // namespace quillbox::core
