// Value approvals: where a value access that the vault puts behind the user's approval gets it,
// or is refused with a GateRefusal kind. obtain_value_approval checks that the access names a
// manifest of its own operation, gives the request an identifier, binds it to the manifest's
// digest, words what the user is asked, makes sure an approval method is usable, and runs the
// limited prompt (prompt_with_limiter) under the vault's runtime access ledger.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "base/gate_refusal.hpp"
#include "base/result.hpp"
#include "core/gate/limiter.hpp"
#include "core/gate/manifest.hpp"
#include "core/gate/value_gate.hpp"

namespace quillbox::core {

inline constexpr std::string_view kApprovalTitle = "Orvanel Vault";

// A local process (the command line names it "unknown" with its parent's process id), or an
// agent profile speaking MCP. Neither is authenticated; the prompt says so.
struct LocalProcessCaller {
  std::string name;
  std::int64_t pid = 0;
};
struct AgentProfileCaller {
  std::string name;
};
using CallerIdentity = std::variant<LocalProcessCaller, AgentProfileCaller>;

// What a caller asks for; everything is lent for the call.
struct ValueApprovalRequest {
  AccessOperation operation = AccessOperation::kReveal;
  const ManifestStatement& manifest;
  CallerIdentity caller;
  std::optional<std::string_view> entry_path;
  std::optional<std::string_view> field;
  std::optional<std::string_view> detail;
  std::span<const std::string> lines;
  const OAuthClientContext* oauth = nullptr;
  ApprovalItemSource& items;
};

// The approval, or: invalid_manifest (empty, of another operation, or a description that lacks a
// part), random_unavailable, approval_unavailable (no usable method allowed), approval_busy,
// approval_denied, approval_timeout, audit_unavailable, entry_changed, config_changed,
// oauth_flow_changed. When the gate does not require approval it is granted at once with method
// none, without a prompt, the limiter or an event.
Result<ValueApproval, GateRefusal> obtain_value_approval(ValueGate& gate,
                                                         const ValueApprovalRequest& request);

// "Orvanel Vault — {action}", the detail, the lines and the caller line, each cleaned and
// shortened; invalid_manifest when the operation needs an entry path or field that is missing.
Result<ApprovalDescription, GateRefusal> describe_access_action(
    AccessOperation operation, std::optional<std::string_view> entry_path,
    std::optional<std::string_view> field, std::optional<std::string_view> detail,
    std::span<const std::string> lines, const CallerIdentity& caller);

// "Caller: unverified process "{name}" (pid {pid}) — not authenticated", or
// "Caller: agent profile "{name}" via MCP (profile name, not authenticated)".
std::string describe_caller(const CallerIdentity& caller);

// Reports to the gate's audit sink that an approved value was released; the sink's answer.
Result<void, GateRefusal> record_value_access(ValueGate& gate, const ValueApproval& approval);

// The step obtain_value_approval runs on the limiter state under the ledger's lock. Everything
// is lent by the caller; on success the approval is in output.
struct PromptInputs {
  WallTime now;
  ValueAccessAudit& audit;
  AccessOperation operation = AccessOperation::kReveal;
  std::string_view request_id;
  const crypto::Sha256Digest& manifest_digest;
  std::span<const ManifestTarget> targets;
  const OAuthClientContext* oauth = nullptr;
  ValueApprover& approver;
  const ApprovalDescription& description;
  std::chrono::nanoseconds time_limit = kDefaultApprovalTimeout;
  bool allow_device_password = false;
  const SessionClock& clock;
  const ManifestStatement& manifest;
  ApprovalItemSource& items;
  std::optional<ValueApproval>& output;
};

// Consults the limiter (approval_busy while a cooldown runs or the rate is exceeded, with nothing
// recorded), records the prompt, reports the request, asks the approver, records the outcome,
// verifies the manifest against the vault again, reports the grant or the denial and leaves the
// approval in the output.
Result<void, GateRefusal> prompt_with_limiter(const PromptInputs& inputs, LimiterState& state);

}  // namespace quillbox::core
