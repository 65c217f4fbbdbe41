#include "cli/access/access_status.hpp"

#include <array>

#include "cli/access/access_common.hpp"
#include "cli/frame/value_gate.hpp"
#include "cli/frame/vault_paths.hpp"
#include "store/hk/state_record.hpp"

namespace quillbox::cli {
namespace {

constexpr std::array<std::string_view, 7> kStateNames = {
    "none", "prepared", "written", "verified", "cutover", "complete", "needs_attention"};
constexpr std::array<std::string_view, 4> kRotationNames = {"none", "in_progress", "incomplete",
                                                            "postcheck_failed"};
constexpr std::array<std::string_view, 3> kPresenceNames = {"migrated", "absent", "declined"};

std::string_view hardening_of(store::hk::HardeningState state) {
  switch (state) {
    case store::hk::HardeningState::kComplete:
      return "ok";
    case store::hk::HardeningState::kNone:
      return "unavailable";
    case store::hk::HardeningState::kNeedsAttention:
      return "needs_attention";
    default:
      return "migrating";
  }
}

}  // namespace

json::AccessCapabilities describe_access_status(const std::string& vault_dir,
                                                bool approval_possible) {
  json::AccessCapabilities record;
  ValueGateMode mode = probe_value_gate(vault_dir);
  record.value_gate_required = !mode.approval_not_required;
  if (!record.value_gate_required) {
    record.approval = "none";
  } else {
    record.approval = approval_possible ? "passphrase_tty" : "unavailable";
  }
  record.idle_lock = "none";
  // Every capability has a subcommand that provides it.
  record.fields = record.reveal = record.copy = record.totp = record.set = record.create = true;
  record.features = {"clipboard_recovery_token"};
  record.hardening_state = "none";
  record.keychain = {"unavailable", "unknown", "absent", 0, 0, "none", 0};
  auto state = store::hk::read_hk_state(vault_dir);
  if (state && *state) {
    const store::hk::StateRecord& s = **state;
    record.hardening_state = kStateNames[static_cast<std::size_t>(s.state)];
    record.keychain.hardening = hardening_of(s.state);
    record.keychain.origin = s.origin;
    record.keychain.passphrase_presence =
        kPresenceNames[static_cast<std::size_t>(s.passphrase_presence)];
    record.keychain.presence_slots = s.presence_slots;
    record.keychain.generation = s.generation;
    record.keychain.rotation = kRotationNames[static_cast<std::size_t>(s.rotation.state)];
    record.keychain.legacy_pending = s.legacy_pending.size();
  }
  return record;
}

std::string format_access_status(const json::AccessCapabilities& r, bool json) {
  if (json) return json::write_access_capabilities_json(r) + "\n";
  std::string out;
  auto line = [&](std::string_view key, std::string_view value) {
    out.append(key).append("\t").append(value).append("\n");
  };
  auto flag = [](bool b) { return b ? "true" : "false"; };
  std::string_view gate = r.value_gate_required ? "required" : "off";
  line("value_gate", gate);
  line("value_gate_label", gate);
  line("approval", r.approval);
  line("idle_lock", r.idle_lock);
  line("hardening_state", r.hardening_state);
  line("capabilities.fields", flag(r.fields));
  line("capabilities.reveal", flag(r.reveal));
  line("capabilities.copy", flag(r.copy));
  line("capabilities.totp", flag(r.totp));
  line("capabilities.set", flag(r.set));
  line("capabilities.create", flag(r.create));
  for (const std::string& feature : r.features) line("features." + feature, "true");
  line("keychain.hardening", r.keychain.hardening);
  line("keychain.origin", r.keychain.origin);
  line("keychain.passphrase_presence", r.keychain.passphrase_presence);
  line("keychain.presence_slots", std::to_string(r.keychain.presence_slots));
  line("keychain.generation", std::to_string(r.keychain.generation));
  line("keychain.rotation", r.keychain.rotation);
  line("keychain.legacy_pending", std::to_string(r.keychain.legacy_pending));
  return out;
}

Result<std::uint8_t, CommandError> run_access_status(const AccessRequest& request) {
  auto dir = resolve_vault_path(VaultSelection{request.vault, request.profile});
  if (!dir) return unexpected(CommandError{dir.error(), "config_invalid", 6});
  json::AccessCapabilities record = describe_access_status(*dir, terminal_approval_possible());
  TRY(write_access_stdout(format_access_status(record, request.json)));
  return 0;
}

}  // namespace quillbox::cli
