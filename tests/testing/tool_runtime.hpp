// A vault tool runtime over a real sealed test vault, for end-to-end tool tests through the call
// front and the dispatcher: entries written by the store, a value gate with an approver that
// answers as told and a real runtime-access ledger, the agent's audit log read back, and the
// platform hooks as fakes. Header-only, for the MCP tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/gate/runtime_access_file.hpp"
#include "core/gate/value_gate.hpp"
#include "json/go_json.hpp"
#include "json/reader.hpp"
#include "mcp/runtime/store_runtime.hpp"
#include "store/entries/entry_read.hpp"
#include "store/entries/entry_write.hpp"
#include "testing/guard_fixtures.hpp"
#include "testing/random_sources.hpp"
#include "testing/test_vault.hpp"

namespace quillbox::test {

class FakeValueApprover final : public core::ValueApprover {
 public:
  std::optional<core::ApprovalMethod> available = core::ApprovalMethod::kPassphraseTty;
  Result<core::ApprovalMethod, GateRefusal> answer = core::ApprovalMethod::kPassphraseTty;
  std::vector<core::ApprovalDescription> asked;

  std::optional<core::ApprovalMethod> is_available() override { return available; }
  Result<core::ApprovalMethod, GateRefusal> approve(const core::ApprovalDescription& description,
                                                    std::chrono::nanoseconds, bool) override {
    asked.push_back(description);
    return answer;
  }
};

class AcceptingAccessAudit final : public core::ValueAccessAudit {
 public:
  Result<void, GateRefusal> record(const core::ValueAccessEvent&) override { return {}; }
};

// Records the releases of approved sets.
class RecordingReleaseSink final : public mcp::ReleaseSink {
 public:
  Result<void, GateRefusal> record_release(const mcp::ApprovedReadSet& approved) override {
    ++releases;
    if (refusal) return unexpected(*refusal);
    (void)approved;
    return {};
  }
  int releases = 0;
  std::optional<GateRefusal> refusal;
};

class FakeClipboard final : public platform::Clipboard {
 public:
  Result<void, platform::ClipboardError> copy(ByteView text) override {
    std::lock_guard lock(mutex);
    if (failure) {
      return unexpected(
          platform::ClipboardError{platform::ClipboardError::Kind::kCommand, *failure});
    }
    copies.emplace_back(reinterpret_cast<const char*>(text.data()), text.size());
    return {};
  }
  // The copies so far, also while clear workers run.
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return copies;
  }
  std::mutex mutex;
  std::vector<std::string> copies;
  std::optional<std::string> failure;
};

struct ToolRuntimeHarness {
  TestVault vault;
  AuditLogVault log{"builder"};
  FakeValueApprover approver;
  AcceptingAccessAudit access_audit;
  core::FileRuntimeAccessLedger ledger{vault.root.string()};
  FixedClock clock{1735732800};  // 2025-01-01T12:00:00Z
  CountingRandom random{0x20};
  std::shared_ptr<core::ValueGate> gate = std::make_shared<core::ValueGate>(
      core::ValueGate{approver, access_audit, ledger, clock, random, false, std::nullopt});
  std::shared_ptr<RecordingReleaseSink> releases = std::make_shared<RecordingReleaseSink>();
  std::shared_ptr<FakeApprovalDialog> dialog = std::make_shared<FakeApprovalDialog>();
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  FixedLocalClock local;
  CapturedWarnings anomaly_warnings;
  mcp::StoreRuntimeConfig config;
  std::shared_ptr<mcp::StoreRuntime> runtime;

  ToolRuntimeHarness() {
    local.time = GoTime{2025, 0, 0, 1, 1, 12, 0, 0};
    config.facts.agent_name = "builder";
    config.facts.transport = "stdio";
    config.facts.allowed_paths = {"*"};
    config.facts.approval_mode = "none";
    config.facts.vault_dir = vault.root.string();
    config.profile_name = "builder";
    config.vault_label = "test-vault";
    config.fixed_clock = 1735732800;
    config.audit_logger = log.logger;
    config.value_gate = gate;
    config.approval_dialog = dialog;
    config.clipboard = clipboard;
    config.clock = &clock;
    config.random = &random;
  }

  // Writes an entry from its JSON text, such as R"({"data":{"password":"hunter2"}})".
  void put(std::string_view name, std::string_view json) {
    store::Entry entry = entry_from_json(json);
    entry.path = std::string(name);
    auto written =
        store::write_entry(*vault.store, name, entry, vault.identity, "2024-05-01T10:00:00Z");
    ASSERT_TRUE(written.has_value()) << written.error().display();
  }

  // Builds the runtime from the config (once per test, after the config is set).
  mcp::StoreRuntime& build() {
    mcp::VaultParts parts{
        std::shared_ptr<const store::VaultStore>(&*vault.store, [](const store::VaultStore*) {}),
        std::shared_ptr<const crypto::IdentityList>(&vault.identity,
                                                    [](const crypto::IdentityList*) {})};
    if (!config.adapter) {
      config.adapter = std::make_shared<mcp::StoreAdapter>(vault.root.string(), parts);
    }
    config.adapter->install_release_sink(releases);
    auto built = mcp::new_store_runtime(std::move(config));
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error());
    runtime = std::move(*built);
    runtime->guards().anomaly.clock = &local;
    runtime->guards().anomaly.warnings = &anomaly_warnings;
    return *runtime;
  }

  mcp::ToolCallOutcome call(std::string_view tool, std::string_view arguments = "{}") {
    if (!runtime) build();
    auto args = json::parse_json(arguments);
    EXPECT_TRUE(args.has_value()) << arguments;
    return runtime->call(tool, *args);
  }

  std::optional<mcp::ToolResult> authorize(std::string_view tool, std::string_view arguments = "{}",
                                           bool scope_denied = false, bool drift = false) {
    if (!runtime) build();
    auto args = json::parse_json(arguments);
    EXPECT_TRUE(args.has_value()) << arguments;
    return runtime->authorize_with(tool, *args, scope_denied, drift);
  }

  // The entry as stored now.
  store::Entry stored(std::string_view name) {
    store::SharedReadBudget budget;
    auto entry = store::load_entry(*vault.store, name, vault.identity, budget);
    EXPECT_TRUE(entry.has_value()) << name;
    return entry ? std::move(*entry) : store::Entry{};
  }
};

// "ok: {text}", "error: {text}" or "call: {message}".
inline std::string describe(const mcp::ToolCallOutcome& outcome) {
  if (!outcome) return "call: " + outcome.error().message;
  return std::string(outcome->is_error ? "error: " : "ok: ") + std::string(outcome->text.view());
}

}  // namespace quillbox::test
