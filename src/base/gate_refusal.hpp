// The value gate's refusals: sixteen kinds, each with a fixed code, exit status and message.
// The gate itself and the turning of a refusal into a command error belong to the command frame.
#pragma once

#include <cstdint>
#include <string_view>

namespace quillbox {

enum class GateRefusal : std::uint8_t {
  kEntryChanged = 0,
  kConfigChanged = 1,
  kOauthFlowChanged = 2,
  kOauthFlowInvalid = 3,
  kAuditUnavailable = 4,
  kApprovalUnavailable = 5,
  kApprovalBusy = 6,
  kApprovalDenied = 7,
  kApprovalTimeout = 8,
  kPolicyDenied = 9,
  kFieldNotFound = 10,
  kFieldNotScalar = 11,
  kFieldNotRevealable = 12,
  kInvalidVersion = 13,
  kInvalidManifest = 14,
  kRandomUnavailable = 15,
};

inline constexpr int kGateRefusalCount = 16;

// "entry_changed", ...
std::string_view gate_refusal_code(GateRefusal refusal);
// The process exit status: 1, 2, 5 or 9.
std::uint8_t gate_refusal_exit_status(GateRefusal refusal);
// The displayed text, such as "entry changed while approval was pending".
std::string_view gate_refusal_message(GateRefusal refusal);

}  // namespace quillbox
