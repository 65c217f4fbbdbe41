#include "core/gate/setting_reports.hpp"

namespace quillbox::core {
namespace {

SettingReport row(std::string_view id, std::string_view name, std::string value,
                  std::optional<std::string> hint, bool warn) {
  return SettingReport{std::move(value), std::move(hint), std::string(id), std::string(name), warn};
}

}  // namespace

std::string approval_unavailable_message(std::string_view vault_name) {
  return "value access on vault \"" + std::string(vault_name) +
         "\" needs approval at this computer (vault passphrase on a terminal). Unattended callers "
         "must use a vault with security.value_approval: off — see "
         "docs/access-approval.md#agent-vault.";
}

SettingReport describe_approval_methods(ApprovalMethod method,
                                        std::optional<std::string_view> reason) {
  auto report = [](std::string value, bool warn) {
    return row("security.approval", "approval", std::move(value), std::nullopt, warn);
  };
  switch (method) {
    case ApprovalMethod::kTouchId:
      return report("touch_id (Touch ID)", false);
    case ApprovalMethod::kDevicePassword:
      return report("device_password (weaker than Touch ID)", true);
    case ApprovalMethod::kPassphraseTty:
      return report("passphrase_tty (/dev/tty)", false);
    case ApprovalMethod::kNone:
      break;
  }
  std::string why = reason ? std::string(*reason) : "no approval method is usable here";
  return report("unavailable (" + why + ")", true);
}

SettingReport describe_value_gate_setting(const ValueGateMode& mode) {
  auto report = [](std::string value, std::optional<std::string> hint, bool warn) {
    return row("security.value_gate", "value_gate", std::move(value), std::move(hint), warn);
  };
  bool configured_off = mode.origin == GateSettingOrigin::kConfigured && mode.off;
  if (mode.unsealed_off && (mode.origin == GateSettingOrigin::kSealFailed || configured_off)) {
    return report("off (unauthenticated)",
                  "an explicit off is not sealed by a gate MAC in this build; a hand edit cannot "
                  "be told from a deliberate setting",
                  true);
  }
  if (mode.off && mode.origin == GateSettingOrigin::kPlatformDefault) {
    return report("off (platform default)", std::nullopt, false);
  }
  if (mode.off) return report("off (authenticated)", std::nullopt, false);
  return report("required", std::nullopt, false);
}

SettingReport describe_value_approval_setting(bool off, GateSettingOrigin origin, bool advice) {
  auto report = [](std::string value, std::optional<std::string> hint, bool warn) {
    return row("security.value_approval", "value_approval", std::move(value), std::move(hint),
               warn);
  };
  if (origin == GateSettingOrigin::kSealFailed) {
    return report("required (the configured off state could not be authenticated)", std::nullopt,
                  false);
  }
  if (!off) return report("required", std::nullopt, false);
  if (origin == GateSettingOrigin::kPlatformDefault) {
    return report("off (default on this platform; values are not gated)",
                  "set security.value_approval: required in config.yaml to gate values on this "
                  "platform",
                  true);
  }
  std::optional<std::string> hint;
  if (advice) {
    hint =
        "an unattended vault should hold only agent credentials; use a separate vault for "
        "values that need approval";
  }
  return report("off (configured; unattended vault)", std::move(hint), advice);
}

}  // namespace quillbox::core
