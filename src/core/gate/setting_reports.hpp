// The fixed texts that explain why approval is unavailable, and the health check's rows on the
// approval method and the value-gate settings in force.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/gate/approval_key.hpp"

namespace quillbox::core {

// One row of the health check's security section, fields in order.
struct SettingReport {
  std::string value;
  std::optional<std::string> hint;
  std::string id;    // "security.approval", "security.value_gate", "security.value_approval"
  std::string name;  // "approval", "value_gate", "value_approval"
  bool warn = false;

  friend bool operator==(const SettingReport&, const SettingReport&) = default;
};

// Where the value-gate setting in force came from.
enum class GateSettingOrigin : std::uint8_t {
  kConfigured = 0,       // "config.yaml"
  kPlatformDefault = 1,  // the platform's default
  kSealFailed = 2,       // configured, but its seal did not authenticate
};

// The value-gate mode as the gate probe reports it.
struct ValueGateMode {
  bool off = false;  // value approval is off
  GateSettingOrigin origin = GateSettingOrigin::kConfigured;
  bool unsealed_off = false;  // an explicit off is not sealed by the gate MAC in this build
};

// Why a value access on the named vault cannot be approved here (code approval_unavailable).
std::string approval_unavailable_message(std::string_view vault_name);

// Row "security.approval": the usable method; for none the reason, or "no approval method is
// usable here".
SettingReport describe_approval_methods(ApprovalMethod method,
                                        std::optional<std::string_view> reason);
// Row "security.value_gate".
SettingReport describe_value_gate_setting(const ValueGateMode& mode);
// Row "security.value_approval"; advice adds the unattended-vault hint to a configured off.
SettingReport describe_value_approval_setting(bool off, GateSettingOrigin origin, bool advice);

}  // namespace quillbox::core
