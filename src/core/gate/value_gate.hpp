// The value gate's records and the services it is handed: who approves (ValueApprover), where
// each approval step is reported (ValueAccessAudit), where the limiter state lives
// (RuntimeAccessLedger) and the clock. The command frame and the agent server build a ValueGate
// per command or session; approval_request.hpp runs approvals through it.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/gate_refusal.hpp"
#include "base/result.hpp"
#include "core/config.hpp"
#include "core/gate/approval_key.hpp"
#include "core/gate/limiter.hpp"
#include "core/gate/manifest.hpp"
#include "core/gate/oauth_pending.hpp"
#include "crypto/hash.hpp"
#include "crypto/random.hpp"

namespace quillbox::core {

inline constexpr std::chrono::nanoseconds kDefaultApprovalTimeout = std::chrono::seconds(60);

// The pending OAuth flow an access approves a client for. Events carry its client id (the
// request's), its flow id and its scopes.
struct OAuthClientContext {
  std::string flow_id;
  OAuthRequest request;
};

// One approval step as the gate's audit sink receives it. Views: valid for the call only.
struct ValueAccessEvent {
  crypto::Sha256Digest manifest_digest{};
  // "approval_unavailable", "approval_denied" or "approval_timeout" on a denial.
  std::optional<std::string_view> reason;
  const OAuthClientContext* oauth = nullptr;
  std::span<const ManifestTarget> targets;
  std::string_view request_id;
  AccessOperation operation = AccessOperation::kReveal;
  std::optional<ApprovalMethod> method;  // on granted and released events
  ApprovalPhase phase = ApprovalPhase::kRequested;
};

class ValueAccessAudit {
 public:
  virtual ~ValueAccessAudit() = default;
  // Nothing, or a refusal (audit_unavailable) when the record cannot be written.
  virtual Result<void, GateRefusal> record(const ValueAccessEvent& event) = 0;
};

// What the user is asked to approve: the title "Orvanel Vault" and the lines shown under it.
struct ApprovalDescription {
  std::string title;
  std::vector<std::string> lines;

  friend bool operator==(const ApprovalDescription&, const ApprovalDescription&) = default;
};

class ValueApprover {
 public:
  virtual ~ValueApprover() = default;
  // The method usable here; nothing when none is.
  virtual std::optional<ApprovalMethod> is_available() = 0;
  // The method the user approved with, or approval_unavailable, approval_busy, approval_denied
  // or approval_timeout.
  virtual Result<ApprovalMethod, GateRefusal> approve(const ApprovalDescription& description,
                                                      std::chrono::nanoseconds time_limit,
                                                      bool allow_device_password) = 0;
};

// The approval a gated access receives.
struct ValueApproval {
  std::vector<ManifestTarget> targets;  // a copy of the manifest's targets
  std::string request_id;
  WallTime approved_at;
  crypto::Sha256Digest manifest_digest{};
  ApprovalMethod method = ApprovalMethod::kNone;
  AccessOperation operation = AccessOperation::kReveal;
};

// The per-command value gate, as far as approvals read it.
struct ValueGate {
  ValueApprover& approver;
  ValueAccessAudit& audit;
  RuntimeAccessLedger& ledger;
  const SessionClock& clock;
  crypto::RandomSource& random;  // request identifiers
  // True only when the vault's security.value_approval is "required".
  bool approval_required = true;
  std::optional<ApprovalFallback> approval_fallback;
  std::chrono::nanoseconds approval_timeout = kDefaultApprovalTimeout;
};

}  // namespace quillbox::core
