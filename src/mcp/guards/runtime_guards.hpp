// What the guards keep in an agent's tool runtime: who the runtime serves and where its records
// go, how it asks for approvals (the terminal dialog, or the server's approval queue), the
// clipboard approvals it remembers, and its anomaly state. The vault runtime owns one for the
// whole server run and hands it to gate_tool_approval, request_approval_and_wait and
// append_anomaly_audit_record; its threads share it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "mcp/guards/anomaly.hpp"
#include "mcp/guards/approval.hpp"
#include "mcp/guards/audit_identity.hpp"
#include "platform/approval_prompt.hpp"
#include "platform/poisoning_mutex.hpp"

namespace quillbox::mcp {

// Keys "{agent}:{tool}:{normalised path}" of clipboard approvals answered with "remember".
struct RememberedApprovals {
  platform::PoisoningMutex mutex;
  std::unordered_set<std::string> keys;  // guarded by mutex
};

struct RuntimeGuards {
  ToolAuditContext audit;
  std::shared_ptr<ApprovalQueue> approval_queue;     // HTTP servers only
  std::shared_ptr<platform::ApprovalDialog> dialog;  // the terminal prompt
  std::chrono::nanoseconds approval_timeout{0};      // zero: 30 seconds
  std::atomic<std::uint64_t> approvals_granted{0};
  RememberedApprovals remembered;
  AnomalyGuard anomaly;
};

// Empties the remembered approvals; a poisoned lock is used all the same.
void forget_remembered_approvals(RuntimeGuards& guards);

}  // namespace quillbox::mcp
