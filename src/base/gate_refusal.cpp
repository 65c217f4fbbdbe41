#include "base/gate_refusal.hpp"

namespace quillbox {
namespace {

struct Row {
  std::string_view code;
  std::uint8_t exit_status;
  std::string_view message;
};

// Indexed by the kind's number.
constexpr Row kRows[kGateRefusalCount] = {
    {"entry_changed", 1, "entry changed while approval was pending"},
    {"config_changed", 1, "configuration changed while approval was pending"},
    {"oauth_flow_changed", 9, "the OAuth request changed while approval was pending"},
    {"oauth_flow_invalid", 9,
     "the pending OAuth flow is not valid: re-read it and start the authorization again"},
    {"audit_unavailable", 1, "the approval audit trail is unavailable"},
    {"approval_unavailable", 5, "approval is unavailable in this process"},
    {"approval_busy", 5, "another approval is pending; retry shortly"},
    {"approval_denied", 5, "the approval was denied"},
    {"approval_timeout", 5, "the approval prompt timed out"},
    {"policy_denied", 5, "policy denies this operation"},
    {"field_not_found", 2, "the requested field does not exist"},
    {"field_not_scalar", 9, "the requested field is not a scalar"},
    {"field_not_revealable", 9, "the requested field cannot be revealed"},
    {"invalid_version", 9, "invalid version token: expected 16 hex characters"},
    {"invalid_manifest", 9, "invalid approval manifest"},
    {"random_unavailable", 1, "random bytes are unavailable"},
};

const Row& row(GateRefusal refusal) { return kRows[static_cast<int>(refusal)]; }

}  // namespace

std::string_view gate_refusal_code(GateRefusal refusal) { return row(refusal).code; }
std::uint8_t gate_refusal_exit_status(GateRefusal refusal) { return row(refusal).exit_status; }
std::string_view gate_refusal_message(GateRefusal refusal) { return row(refusal).message; }

}  // namespace quillbox
