// Stand-ins for the services the agent guards use: an agent's audit log in a temporary vault
// directory with its records read back, an approval dialog that answers as told, a local clock
// that stands still and a warning sink that keeps its lines. Header-only, for the MCP tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/keyring.hpp"
#include "mcp/guards/anomaly.hpp"
#include "mcp/guards/runtime_guards.hpp"
#include "platform/approval_prompt.hpp"
#include "store/audit/audit_logger.hpp"
#include "store/audit/audit_record.hpp"
#include "testing/fixed_clock.hpp"
#include "testing/testing.hpp"

namespace quillbox::test {

// A vault directory holding the audit log of one agent.
struct AuditLogVault {
  TempDir dir;
  core::MemoryKeyring keyring;
  FixedClock clock{1735689600};  // 2025-01-01T00:00:00Z
  std::shared_ptr<mcp::SharedAuditLogger> logger;

  explicit AuditLogVault(std::string_view agent = "builder") {
    store::AuditRotationPolicy policy;
    policy.max_age.reset();
    store::AuditServices services;
    services.clock = &clock;
    auto opened = store::open_audit_logger(agent, dir.path().string(), keyring, policy, services);
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().message);
    if (opened) logger = std::make_shared<mcp::SharedAuditLogger>(std::move(*opened));
    path = dir.path() / ("audit-" + std::string(agent) + ".log");
  }

  mcp::ToolAuditContext context(std::string agent = "builder") {
    mcp::ToolAuditContext c;
    c.agent_name = std::move(agent);
    c.transport = "http";
    c.session_id = "sess-1";
    c.logger = logger;
    c.clock = &clock;
    return c;
  }

  std::vector<store::LogEntry> records() const {
    std::vector<store::LogEntry> out;
    if (!std::filesystem::exists(path)) return out;
    std::istringstream lines(read_file(path));
    for (std::string line; std::getline(lines, line);) {
      auto entry = store::decode_log_entry_json(line);
      EXPECT_TRUE(entry.has_value()) << line;
      if (entry) out.push_back(std::move(*entry));
    }
    return out;
  }

  // "action path ok" of every record, in order.
  std::vector<std::string> actions() const {
    std::vector<std::string> out;
    for (const store::LogEntry& e : records()) {
      out.push_back(e.action + " " + e.path + (e.ok ? " ok" : " refused"));
    }
    return out;
  }

  // Leaves the logger's lock poisoned, as a writer that failed midway would.
  void poison() {
    try {
      auto guard = logger->mutex.lock();
      throw std::runtime_error("writer failed");
    } catch (const std::runtime_error&) {
    }
  }

  std::filesystem::path path;
};

class FakeApprovalDialog final : public platform::ApprovalDialog {
 public:
  bool terminal_is_available() const override { return terminal; }
  Result<platform::ApprovalPromptOutcome, platform::ApprovalPromptError> ask(
      const platform::ApprovalPromptRequest& request) override {
    asked.push_back(request);
    if (failure) return unexpected(*failure);
    return answer;
  }

  bool terminal = true;
  platform::ApprovalPromptOutcome answer{true, false};
  std::optional<platform::ApprovalPromptError> failure;
  std::vector<platform::ApprovalPromptRequest> asked;
};

class FixedLocalClock final : public mcp::LocalClock {
 public:
  GoTime now() const override { return time; }
  GoTime time;
};

class CapturedWarnings final : public mcp::WarningSink {
 public:
  void write_line(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// Guards of an agent "builder" over an audit log, a dialog and the two test hooks.
struct GuardFixture {
  AuditLogVault log;
  std::shared_ptr<FakeApprovalDialog> dialog = std::make_shared<FakeApprovalDialog>();
  FixedLocalClock local;
  CapturedWarnings warnings;
  mcp::RuntimeGuards guards;

  GuardFixture() {
    guards.audit = log.context();
    guards.dialog = dialog;
    guards.anomaly.clock = &local;
    guards.anomaly.warnings = &warnings;
  }
};

}  // namespace quillbox::test
