// The checks of the value-protection settings and the hardened-keychain state record.
#include <fcntl.h>
#include <unistd.h>

#include "cli/commands/doctor/doctor_checks.hpp"
#include "cli/commands/doctor/doctor_io.hpp"
#include "core/config_seal.hpp"
#include "core/gate/setting_reports.hpp"
#include "platform/fallback_keyring.hpp"
#include "store/hk/hk_protocol.hpp"
#include "store/hk/state_record.hpp"

namespace quillbox::cli::doctor {
namespace {

bool set_not_empty(const Environment& env, std::string_view name) {
  auto value = env.get(name);
  return value && !value->empty();
}

// The value approval mode in force for the vault: what config.yaml sets, or the platform's
// default (off) when it sets nothing or cannot be read.
core::ValueGateMode probe_value_gate(const std::string& vault_dir) {
  core::ValueGateMode mode;
  mode.off = true;
  mode.origin = core::GateSettingOrigin::kPlatformDefault;
  auto config = load_vault_config(join_path(vault_dir, "config.yaml"));
  if (!config) return mode;
  auto keyring = platform::open_fallback_keyring();
  core::ApprovalSettingsInForce settings =
      core::approval_settings_in_force(*config, vault_dir, keyring.get());
  if (settings.seal_broken) {
    mode.off = false;
    mode.origin = core::GateSettingOrigin::kSealFailed;
  } else if (settings.value_approval) {
    mode.off = *settings.value_approval == core::ValueApprovalMode::kOff;
    mode.origin = core::GateSettingOrigin::kConfigured;
  }
  return mode;
}

// Whether "entries" holds a value: a top-level "*.age" name (not a bare ".age") or a directory.
bool vault_holds_values(const std::string& vault_dir) {
  std::string entries = join_path(vault_dir, "entries");
  auto listing = list_directory(entries);
  if (!listing) return false;
  for (const DirEntry& e : *listing) {
    std::size_t dot = e.name.rfind('.');
    if (dot != std::string::npos && dot > 0 && e.name.substr(dot) == ".age") return true;
    if (is_directory(join_path(entries, e.name))) return true;
  }
  return false;
}

CheckResult from_report(const core::SettingReport& report) {
  CheckResult r = new_check_result_with_note(
      report.id, report.name, report.warn ? CheckStatus::kWarn : CheckStatus::kOk, report.value);
  r.hint = report.hint;
  return r;
}

std::string_view state_name(store::hk::HardeningState state) {
  constexpr std::string_view kNames[] = {"none",    "prepared", "written",        "verified",
                                         "cutover", "complete", "needs_attention"};
  return kNames[static_cast<std::size_t>(state)];
}

}  // namespace

CheckResult doctor_check_security_env_passphrase(CheckArgs, const DoctorContext& ctx) {
  constexpr std::string_view id = "security.env_passphrase", name = "passphrase_env";
  if (set_not_empty(ctx.env(), "QUILLBOX_PASSPHRASE") ||
      set_not_empty(ctx.env(), "HALDRUNE_PASSPHRASE")) {
    return with_hint(new_check_result(id, name, CheckStatus::kFail, "present (FAIL)", false),
                     "unset QUILLBOX_PASSPHRASE and QUILLBOX_ALLOW_ENV_PASSPHRASE on an "
                     "interactive vault; unattended callers must use a separate vault with "
                     "security.value_approval: off");
  }
  return new_check_result(id, name, CheckStatus::kOk, "absent", false);
}

CheckResult doctor_check_security_approval(CheckArgs, const DoctorContext& ctx) {
  if (keyring_test_environment(ctx.env())) {
    return from_report(core::describe_approval_methods(core::ApprovalMethod::kNone,
                                                       std::string_view("test or CI process")));
  }
  int fd = ::open("/dev/tty", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0) {
    ::close(fd);
    return from_report(
        core::describe_approval_methods(core::ApprovalMethod::kPassphraseTty, std::nullopt));
  }
  return from_report(core::describe_approval_methods(
      core::ApprovalMethod::kNone,
      std::string_view("passphrase_tty needs a controlling terminal")));
}

CheckResult doctor_check_security_value_gate(CheckArgs vault_dir, const DoctorContext&) {
  return from_report(core::describe_value_gate_setting(probe_value_gate(vault_dir)));
}

CheckResult doctor_check_security_value_approval(CheckArgs vault_dir, const DoctorContext&) {
  core::ValueGateMode mode = probe_value_gate(vault_dir);
  return from_report(
      core::describe_value_approval_setting(mode.off, mode.origin, vault_holds_values(vault_dir)));
}

CheckResult doctor_check_security_agent_legacy_presence(CheckArgs vault_dir, const DoctorContext&) {
  constexpr std::string_view id = "security.agent_legacy_presence",
                             name = "legacy_presence_item_present";
  auto record = store::hk::read_hk_state(vault_dir);
  CheckResult r;
  if (!record || !*record) {
    r = new_check_result(id, name, CheckStatus::kOk, "no agent vault state", false);
  } else {
    r = new_check_result(id, name, CheckStatus::kOk, "none", false);
    if ((*record)->vault_kind == store::hk::VaultKind::kAgent) {
      for (const std::string& item : (*record)->legacy_ignored) {
        if (item.starts_with("quillbox-biometric:")) {
          r = with_hint(new_check_result_with_note(
                            id, name, CheckStatus::kWarn,
                            "agent vault has an ignored legacy presence item: " + item),
                        "remove it with `quillbox hardening purge-legacy --item <name> --confirm`");
          break;
        }
      }
    }
  }
  r.silent_when_ok = true;
  return r;
}

CheckResult doctor_check_hardening_state(CheckArgs vault_dir, const DoctorContext&) {
  constexpr std::string_view id = "hardening.state", name = "keychain_hardening";
  auto record = store::hk::read_hk_state(vault_dir);
  if (!record) {
    return new_check_result(id, name, CheckStatus::kWarn, "state record unreadable", false);
  }
  if (!*record) {
    CheckResult r =
        new_check_result(id, name, CheckStatus::kOk, "no hardening state record", false);
    r.silent_when_ok = true;
    return r;
  }
  const store::hk::StateRecord& state = **record;
  if (auto line = store::hk::hk_doctor_lines(&state, state.legacy_pending)) {
    std::string title(name), note = *line;
    if (std::size_t sep = line->find(": "); sep != std::string::npos) {
      title = line->substr(0, sep);
      note = line->substr(sep + 2);
    }
    return with_hint(new_check_result_with_note(id, title, CheckStatus::kFail, note),
                     "run `quillbox hardening status`; repair with `quillbox hardening migrate "
                     "--passphrase-presence` or `quillbox hardening purge-legacy --item <name> "
                     "--confirm`");
  }
  if (store::hk::hk_command_admission(&state, "run") == store::hk::HkAdmission::kMigrationPending) {
    return with_hint(new_check_result_with_note(
                         id, name, CheckStatus::kFail,
                         "migration pending (" + std::string(state_name(state.state)) + ")"),
                     "run `quillbox hardening status` and complete the cutover with `quillbox "
                     "hardening migrate` (see docs/migration-0.26.md)");
  }
  return new_check_result(id, name, CheckStatus::kOk, "ok", false);
}

}  // namespace quillbox::cli::doctor
