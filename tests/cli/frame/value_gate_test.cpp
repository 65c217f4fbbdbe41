#include "cli/frame/value_gate.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "cli/frame/error_report.hpp"
#include "cli/frame/exposure_audit.hpp"
#include "cli/frame/gate_services.hpp"
#include "core/gate/runtime_access_file.hpp"
#include "core/gate/setting_reports.hpp"
#include "json/reader.hpp"
#include "store/entries/entry_write.hpp"
#include "testing/random_sources.hpp"
#include "testing/test_vault.hpp"

namespace quillbox::cli {
namespace {

namespace fs = std::filesystem;
using test::TestVault;

constexpr std::string_view kNow = "2024-05-01T10:00:00Z";

class FixedClock final : public SessionClock {
 public:
  WallTime now() const override { return {1767225600, 0}; }
};

class FakeApprover final : public core::ValueApprover {
 public:
  Result<core::ApprovalMethod, GateRefusal> answer = core::ApprovalMethod::kPassphraseTty;
  std::function<void()> while_asking;
  int asked = 0;
  std::vector<std::string> lines;

  std::optional<core::ApprovalMethod> is_available() override {
    return core::ApprovalMethod::kPassphraseTty;
  }
  Result<core::ApprovalMethod, GateRefusal> approve(const core::ApprovalDescription& description,
                                                    std::chrono::nanoseconds, bool) override {
    ++asked;
    lines = description.lines;
    if (while_asking) while_asking();
    return answer;
  }
};

class RecordingAudit final : public core::ValueAccessAudit {
 public:
  std::vector<std::string> actions;  // "{action} {path}"
  Result<void, GateRefusal> record(const core::ValueAccessEvent& event) override {
    store::LogEntry entry = value_access_record(event, "");
    actions.push_back(entry.action + " " + entry.path);
    return {};
  }
};

void write(const TestVault& v, std::string_view name, std::string_view password) {
  store::Entry entry =
      test::entry_from_json(R"({"data":{"password":")" + std::string(password) + "\"}}");
  auto written = store::write_entry(*v.store, name, entry, v.identity, kNow);
  ASSERT_TRUE(written.has_value()) << name << ": " << written.error().display();
}

std::uint64_t short_digest_of(const TestVault& v, std::string_view name) {
  auto bytes = store::read_entry_ciphertext(*v.store, name, v.identity);
  EXPECT_TRUE(bytes && *bytes) << name;
  return core::entry_short_digest((*bytes)->span());
}

std::string outcome(const Result<core::ValueApproval, GateRefusal>& result) {
  return result ? "ok" : std::string(gate_refusal_code(result.error()));
}

// A vault with two entries and a gate over it: a fake approver and audit, the real ledger.
struct Fixture {
  TestVault v;
  std::shared_ptr<FakeApprover> approver = std::make_shared<FakeApprover>();
  std::shared_ptr<RecordingAudit> audit = std::make_shared<RecordingAudit>();
  test::CountingRandom random{0x20};
  CommandValueGate gate;

  explicit Fixture(bool required = true)
      : gate(v.root.string(), ValueGateMode{.approval_not_required = !required},
             ValueGateParts{approver, audit,
                            std::make_shared<core::FileRuntimeAccessLedger>(v.root.string()),
                            std::make_shared<FixedClock>(), &random, nullptr}) {
    write(v, "work/aws", "aws-secret");
    write(v, "work/db", "db-secret");
    gate.hold_vault(*v.store, v.identity);
  }
};

TEST(ValueGateProbe, ReadsOnlyTheVaultsSecuritySettings) {
  struct Case {
    std::string name;
    std::optional<std::string> config;  // nothing: no config.yaml
    ValueGateMode expected;
  };
  const Case cases[] = {
      {"no file", std::nullopt, {}},
      {"unparsable", "security: [\n", {}},
      {"no security section", "vault:\n  pseudonymize_paths: false\n", {}},
      {"required in capitals",
       "security:\n  value_approval: REQUIRED\n",
       {.approval_not_required = false, .setting_absent = false}},
      {"off sealed with a key this keyring lacks",
       "security:\n  value_approval: \"off\"\n  gate:\n    counter: 2\n    mac: \"" +
           std::string(64, 'b') + "\"\n",
       {.setting_absent = false}},
      {"off without its seal",
       "security:\n  value_approval: \"off\"\n  approval_fallback: device_password\n",
       {.approval_not_required = false, .setting_absent = false, .fallback = 1}},
      {"unrecognised", "security:\n  value_approval: maybe\n", {}},
      {"fallback none",
       "security:\n  value_approval: required\n  approval_fallback: none\n",
       {.approval_not_required = false, .setting_absent = false, .fallback = 1}},
      {"fallback passphrase_tty",
       "security:\n  approval_fallback: passphrase_tty\n",
       {.fallback = 2}},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    if (c.config) test::write_file(dir / "config.yaml", *c.config);
    EXPECT_EQ(probe_value_gate(dir.path().string()), c.expected) << c.name;
  }
}

TEST(ApproveEntryReads, BindsTheStoredFileAndRecordsEachStep) {
  Fixture f;
  ValueAccessRequest request = new_value_request(AccessOperation::kReveal, "work/aws");
  with_request_path(request, "work/aws");
  with_request_field(request, "password");

  auto approval = approve_entry_reads(f.gate, request);
  ASSERT_EQ(outcome(approval), "ok");
  EXPECT_EQ(f.approver->asked, 1);
  ASSERT_FALSE(f.approver->lines.empty());
  EXPECT_EQ(f.approver->lines.front(), "Orvanel Vault — reveal password of work/aws");
  ASSERT_EQ(approval->targets.size(), 1u);
  EXPECT_EQ(approval->targets[0].version, short_digest_of(f.v, "work/aws"));

  std::vector<store::ApprovedEntry> approved = approved_entries(*approval);
  ASSERT_EQ(approved.size(), 1u);
  EXPECT_FALSE(approved[0].absent);
  EXPECT_EQ(approved[0].fingerprint, short_digest_of(f.v, "work/aws"));

  ASSERT_TRUE(record_entry_release(f.gate, *approval).has_value());
  EXPECT_EQ(f.audit->actions, (std::vector<std::string>{"approval.reveal.requested work/aws",
                                                        "approval.reveal.granted work/aws",
                                                        "reveal.released work/aws"}));
}

// A request naming the selector's entries; run needs an entry path for its prompt, export none.
ValueAccessRequest request_for(SubjectSelector selector) {
  ValueAccessRequest request;
  bool all = std::holds_alternative<AllEntries>(selector);
  request.selector = std::move(selector);
  request.operation = all ? AccessOperation::kExport : AccessOperation::kRun;
  if (!all) with_request_path(request, "work");
  return request;
}

TEST(ApproveEntryReads, BindsWhatTheSelectorNames) {
  struct Case {
    std::string name;
    SubjectSelector selector;
    std::string outcome;
    std::vector<std::string> targets;  // "name" present, "-name" absent
    int asked;
  };
  const Case cases[] = {
      {"one entry", OneEntry{"work/db"}, "ok", {"work/db"}, 1},
      {"missing required entry", OneEntry{"work/none"}, "entry_changed", {}, 0},
      {"listed, one missing",
       ListedEntries{{"work/db", "work/none"}},
       "ok",
       {"work/db", "-work/none"},
       1},
      {"all entries", AllEntries{}, "ok", {"work/aws", "work/db"}, 1},
      {"nothing", NoEntries{}, "invalid_manifest", {}, 0},
      {"invalid name", OneEntry{"../x"}, "entry_changed", {}, 0},
  };
  for (const Case& c : cases) {
    Fixture f;
    auto approval = approve_entry_reads(f.gate, request_for(c.selector));
    EXPECT_EQ(outcome(approval), c.outcome) << c.name;
    EXPECT_EQ(f.approver->asked, c.asked) << c.name;
    if (!approval) continue;
    std::vector<std::string> targets;
    for (const auto& target : approval->targets) {
      targets.push_back((target.version ? "" : "-") + target.name);
    }
    EXPECT_EQ(targets, c.targets) << c.name;
  }
}

TEST(ApproveEntryReads, RefusesWhatChangedWhileTheUserWasAsked) {
  struct Case {
    std::string name;
    SubjectSelector selector;
    std::function<void(Fixture&)> change;
  };
  const Case cases[] = {
      {"entry rewritten", OneEntry{"work/aws"},
       [](Fixture& f) { write(f.v, "work/aws", "rotated"); }},
      {"absent entry created", ListedEntries{{"work/aws", "work/new"}},
       [](Fixture& f) { write(f.v, "work/new", "fresh"); }},
      {"entry added to the vault", AllEntries{},
       [](Fixture& f) { write(f.v, "work/new", "fresh"); }},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.approver->while_asking = [&] { c.change(f); };
    EXPECT_EQ(outcome(approve_entry_reads(f.gate, request_for(c.selector))), "entry_changed")
        << c.name;
  }
}

TEST(ApproveVaultOperation, BindsAttachedFilesAndDocumentsOnly) {
  Fixture f;
  fs::path config = f.v.at("config.yaml");
  ValueAccessRequest request;
  request.operation = AccessOperation::kConfigReveal;
  std::string content = test::read_file(config);
  request.attached.push_back({"config.yaml", config.string(), Bytes(content.begin(), content.end()),
                              GateRefusal::kConfigChanged});
  request.documents.push_back({"key", Bytes{'k'}});

  auto approval = approve_vault_operation(f.gate, request);
  ASSERT_EQ(outcome(approval), "ok");
  EXPECT_TRUE(approval->targets.empty());

  f.approver->while_asking = [&] { test::write_file(config, content + "# edited\n"); };
  EXPECT_EQ(outcome(approve_vault_operation(f.gate, request)), "config_changed");

  ValueAccessRequest empty;
  empty.operation = AccessOperation::kConfigReveal;
  EXPECT_EQ(outcome(approve_vault_operation(f.gate, empty)), "invalid_manifest");
}

TEST(ValueGate, AsksNobodyWhenTheVaultDoesNotRequireApproval) {
  Fixture f(false);
  auto approval =
      approve_entry_reads(f.gate, new_value_request(AccessOperation::kRevealEntry, "work/aws"));
  ASSERT_EQ(outcome(approval), "ok");
  EXPECT_EQ(approval->method, core::ApprovalMethod::kNone);
  EXPECT_EQ(f.approver->asked, 0);
  EXPECT_TRUE(f.audit->actions.empty());
  EXPECT_FALSE(fs::exists(f.v.at(".runtime-access.json")));
}

TEST(ValueGate, RefusesWithoutAnApproverAndNamesTheVault) {
  TestVault v;
  write(v, "work/aws", "aws-secret");
  test::CountingRandom random;
  CommandValueGate gate(
      v.root.string(), ValueGateMode{.approval_not_required = false},
      ValueGateParts{std::make_shared<RefusingApprover>(), std::make_shared<RecordingAudit>(),
                     std::make_shared<core::FileRuntimeAccessLedger>(v.root.string()),
                     std::make_shared<FixedClock>(), &random, nullptr});
  gate.hold_vault(*v.store, v.identity);
  ValueAccessRequest request = new_value_request(AccessOperation::kRevealEntry, "work/aws");
  with_request_path(request, "work/aws");
  auto approval = approve_entry_reads(gate, request);
  ASSERT_EQ(outcome(approval), "approval_unavailable");

  std::string text = format_value_gate_refusal(approval.error(), v.root.string());
  EXPECT_EQ(text, "value access on vault \"" + v.root.string() +
                      "\" needs approval at this computer (vault passphrase on a terminal). "
                      "Unattended callers must use a vault with security.value_approval: off — "
                      "see docs/access-approval.md#agent-vault.");
  EXPECT_EQ(format_value_gate_refusal(GateRefusal::kApprovalBusy, v.root.string()),
            "another approval is pending; retry shortly");
  EXPECT_EQ(format_value_gate_refusal(GateRefusal::kApprovalUnavailable, "/v\xff"),
            core::approval_unavailable_message("/v\xEF\xBF\xBD"));

  CommandError error = new_gate_refusal_error(GateRefusal::kApprovalUnavailable, "/v");
  EXPECT_EQ(error.code, "approval_unavailable");
  EXPECT_EQ(error.exit_code, 5);
  EXPECT_EQ(error.message, core::approval_unavailable_message("/v"));
}

TEST(ValueGate, BusyLedgerRefusesBeforeAnyPrompt) {
  struct Case {
    std::string name;
    std::function<UniqueFd(const fs::path&)> block;  // returns what must stay open
  };
  const Case cases[] = {
      {"lock held elsewhere",
       [](const fs::path& vault) {
         UniqueFd fd(::open((vault / ".runtime-access.lock").c_str(), O_RDWR | O_CREAT, 0600),
                     real_file_ops());
         EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
         return fd;
       }},
      {"state file is a directory",
       [](const fs::path& vault) {
         fs::create_directory(vault / ".runtime-access.json");
         return UniqueFd();
       }},
  };
  for (const Case& c : cases) {
    Fixture f;
    UniqueFd held = c.block(f.v.root);
    auto approval = approve_entry_reads(f.gate, request_for(OneEntry{"work/aws"}));
    EXPECT_EQ(outcome(approval), "approval_busy") << c.name;
    EXPECT_EQ(f.approver->asked, 0) << c.name;
  }
}

TEST(ValueGateRefusal, ReportedOnceWithTheTablesStatus) {
  test::TempDir dir;
  const std::pair<GateRefusal, std::uint8_t> cases[] = {
      {GateRefusal::kApprovalDenied, 5},
      {GateRefusal::kEntryChanged, 1},
      {GateRefusal::kFieldNotFound, 2},
  };
  for (const auto& [refusal, status] : cases) {
    testing::internal::CaptureStderr();
    CommandError error = report_gate_refusal(dir.path().string(), refusal);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: " + std::string(gate_refusal_message(refusal)) + "\n")
        << status;
    EXPECT_TRUE(error.reported) << status;
    EXPECT_EQ(error.exit_code, status);
  }
}

TEST(VaultAccessAudit, AppendsTheStepToTheProgramsOwnLog) {
  Fixture f;
  auto keyring = std::make_shared<core::MemoryKeyring>();
  VaultAccessAudit audit(f.v.root.string(), keyring);
  std::vector<core::ManifestTarget> targets{{"work/aws", 7}};
  core::ValueAccessEvent event;
  event.targets = targets;
  event.request_id = "00112233445566778899aabbccddeeff";
  event.operation = core::AccessOperation::kReveal;
  event.method = core::ApprovalMethod::kNone;
  event.phase = core::ApprovalPhase::kReleased;
  ASSERT_TRUE(audit.record(event).has_value());
  event.phase = core::ApprovalPhase::kDenied;
  event.reason = "approval_denied";
  ASSERT_TRUE(audit.record(event).has_value());

  std::string log = test::read_file(f.v.at("audit-quillbox.log"));
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(log.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 2u);
  auto first = json::parse_json(lines[0]);
  ASSERT_TRUE(first.has_value());
  const json::JsonObject& record = first->as_object();
  EXPECT_EQ(record.find("action")->as_string(), "reveal.released");
  EXPECT_EQ(record.find("path")->as_string(), "work/aws");
  EXPECT_EQ(record.find("req_id")->as_string(), "00112233445566778899aabbccddeeff");
  EXPECT_TRUE(record.find("ok")->as_bool());
  EXPECT_NE(lines[1].find(R"("action":"approval.reveal.denied")"), std::string::npos);
  EXPECT_NE(lines[1].find(R"("reason":"approval_denied")"), std::string::npos);
  EXPECT_NE(lines[1].find(R"("ok":false)"), std::string::npos);

  // A log that cannot be opened is the refusal the command reports.
  fs::remove(f.v.at("audit-quillbox.log"));
  fs::create_directory(f.v.at("audit-quillbox.log"));
  auto refused = audit.record(event);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), GateRefusal::kAuditUnavailable);
}

// A keyring that counts the reads it answers.
class CountingKeyring final : public core::KeyringBackend {
 public:
  int gets = 0;
  Result<SecretBytes, core::SessionError> get(std::string_view name) override {
    ++gets;
    return memory_.get(name);
  }
  Result<void, core::SessionError> set(std::string_view name, ByteView value) override {
    return memory_.set(name, value);
  }
  Result<void, core::SessionError> remove(std::string_view name) override {
    return memory_.remove(name);
  }

 private:
  core::MemoryKeyring memory_;
};

// The gate's records and the exposure record of one run share the log: the audit key is read
// once.
TEST(CommandAuditLog, OneKeyReadPerRun) {
  Fixture f;
  auto keyring = std::make_shared<CountingKeyring>();
  auto log = std::make_shared<CommandAuditLog>(f.v.root.string(), keyring);
  VaultAccessAudit audit(log);
  std::vector<core::ManifestTarget> targets{{"work/aws", 7}};
  core::ValueAccessEvent event;
  event.targets = targets;
  event.request_id = "00112233445566778899aabbccddeeff";
  event.phase = core::ApprovalPhase::kGranted;
  ASSERT_TRUE(audit.record(event).has_value());
  event.phase = core::ApprovalPhase::kReleased;
  ASSERT_TRUE(audit.record(event).has_value());
  audit_plaintext_exposure(*log, "work/aws", "password");
  EXPECT_EQ(keyring->gets, 1);

  std::string text = test::read_file(f.v.at("audit-quillbox.log"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  EXPECT_NE(text.find(R"("action":"expose_plaintext")"), std::string::npos);
}

TEST(ValueAccessRecord, CarriesTheOAuthClient) {
  core::OAuthClientContext oauth{"flow-1", {"client-1", "", {}, "", "", ""}};
  core::ValueAccessEvent event;
  event.oauth = &oauth;
  event.manifest_digest.fill(0xab);
  event.operation = core::AccessOperation::kOauthGrant;
  event.phase = core::ApprovalPhase::kGranted;
  store::LogEntry record = value_access_record(event, "2026-01-01T00:00:00Z");
  EXPECT_EQ(record.action, "approval.oauth_grant.granted");
  EXPECT_EQ(record.client_id, "client-1");
  EXPECT_EQ(record.flow_id, "flow-1");
  EXPECT_EQ(record.scopes, "full tool access");
  std::string digest;
  for (int i = 0; i < 32; ++i) digest += "ab";
  EXPECT_EQ(record.manifest_sha256, digest);
  EXPECT_TRUE(record.ok);
}

}  // namespace
}  // namespace quillbox::cli
