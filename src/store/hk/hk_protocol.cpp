#include "store/hk/hk_protocol.hpp"

#include <algorithm>
#include <cerrno>

#include "store/hk/state_record.hpp"

namespace quillbox::store::hk {
namespace {

struct CodeRow {
  std::string_view name;
  std::uint8_t exit_status;
};

// Indexed by the code's value.
constexpr CodeRow kCodes[kHkErrorCodeCount] = {
    {"helper_unsupported", 5},
    {"keychain_hardening_unavailable", 5},
    {"rotation_in_progress", 5},
    {"rotation_incomplete", 1},
    {"locked", 4},
    {"unknown_operation", 9},
    {"not_offered", 9},
    {"interaction_not_allowed", 5},
    {"gate_mac_unavailable", 9},
    {"hardening_migration_required", 5},
    {"legacy_items_pending", 1},
    {"migration_unsupported", 9},
    {"unexpected_prompt", 5},
    {"approval_denied", 5},
    {"fault_injected", 1},
    {"gate_state_invalid", 1},
    {"rotation_failed", 1},
    {"io", 1},
    {"invalid_identity", 9},
};

constexpr std::string_view kAlwaysAllowed[] = {"lock",
                                               "doctor",
                                               "--help",
                                               "hardening status",
                                               "hardening migrate",
                                               "hardening purge-legacy",
                                               "hardening verify-presence"};

constexpr std::string_view kVaultFiles[] = {".hk-migration.json", "identity.age",
                                            "config.yaml",        "manifest.age",
                                            "recipients.txt",     ".quillbox-zell"};

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

std::string joined(std::span<const std::string> items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

std::string legacy_pending_line(std::span<const std::string> items) {
  return "keychain_hardening: FAIL (legacy items pending: " + joined(items) + ")";
}

// Whether an "entries" directory has at least one member; a directory that cannot be listed
// counts as empty.
bool directory_has_members(const std::string& path, FileOps& ops) {
  auto fd = ops.open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (!fd) return false;
  auto dir = ops.fdopendir(*fd);
  if (!dir) {
    (void)ops.close(*fd);
    return false;
  }
  UniqueDir stream(*dir, ops);
  for (;;) {
    auto entry = ops.readdir(stream.get());
    if (!entry || !*entry) return false;
    if ((*entry)->name != "." && (*entry)->name != "..") return true;
  }
}

}  // namespace

std::string_view hk_error_code_name(HkErrorCode code) {
  auto index = static_cast<std::size_t>(code);
  return index < std::size(kCodes) ? kCodes[index].name : std::string_view();
}

std::uint8_t hk_error_code_exit_status(HkErrorCode code) {
  auto index = static_cast<std::size_t>(code);
  return index < std::size(kCodes) ? kCodes[index].exit_status : 1;
}

bool hk_always_allowed_command(std::string_view command_path) {
  return std::find(std::begin(kAlwaysAllowed), std::end(kAlwaysAllowed), command_path) !=
         std::end(kAlwaysAllowed);
}

HkAdmission hk_command_admission(const StateRecord* record, std::string_view command_path) {
  if (command_path == "lock" || command_path == "status" || command_path == "--help") {
    return HkAdmission::kAllowed;
  }
  bool always = hk_always_allowed_command(command_path);
  auto unless_always = [always](HkAdmission refusal) {
    return always ? HkAdmission::kAllowed : refusal;
  };
  if (record == nullptr) return unless_always(HkAdmission::kMigrationPending);
  if (record->rotation.state == RotationState::kInProgress) {
    return unless_always(HkAdmission::kRotationInProgress);
  }
  if (record->rotation.state == RotationState::kIncomplete) {
    return unless_always(HkAdmission::kRotationIncomplete);
  }
  switch (record->state) {
    case HardeningState::kNone:
    case HardeningState::kPrepared:
      return unless_always(HkAdmission::kMigrationPending);
    case HardeningState::kWritten:
    case HardeningState::kVerified:
      return HkAdmission::kMigrationPending;
    case HardeningState::kCutover:
      if (contains(record->error_codes, "p8_complete") && record->legacy_pending.empty()) {
        return HkAdmission::kAllowed;
      }
      return unless_always(HkAdmission::kAttentionNeeded);
    case HardeningState::kComplete:
      if (record->legacy_pending.empty()) return HkAdmission::kAllowed;
      return unless_always(HkAdmission::kAttentionNeeded);
    case HardeningState::kNeedsAttention:
      return unless_always(HkAdmission::kAttentionNeeded);
  }
  return unless_always(HkAdmission::kAttentionNeeded);
}

std::optional<std::string> hk_doctor_lines(const StateRecord* record,
                                           std::span<const std::string> pending) {
  if (record == nullptr) return std::nullopt;
  if (!pending.empty()) return legacy_pending_line(pending);
  if (record->rotation.state == RotationState::kPostcheckFailed) {
    return "rotation: postcheck_failed (" + record->rotation.phase + ")";
  }
  if (record->rotation.state == RotationState::kIncomplete) {
    return std::string("hardening_state: rotation incomplete");
  }
  if (record->state == HardeningState::kNeedsAttention || !record->legacy_pending.empty()) {
    return legacy_pending_line(record->legacy_pending);
  }
  return std::nullopt;
}

bool dir_is_free_of_vault_files(const std::string& dir, FileOps& ops) {
  auto child = [&dir](std::string_view name) {
    return dir.empty() || dir.back() == '/' ? dir + std::string(name)
                                            : dir + "/" + std::string(name);
  };
  struct stat st {};
  for (std::string_view name : kVaultFiles) {
    if (ops.lstat(child(name), st)) return false;
  }
  std::string entries = child("entries");
  if (!ops.lstat(entries, st)) return true;
  if (S_ISLNK(st.st_mode)) return false;
  if (S_ISDIR(st.st_mode)) return !directory_has_members(entries, ops);
  return true;
}

}  // namespace quillbox::store::hk
