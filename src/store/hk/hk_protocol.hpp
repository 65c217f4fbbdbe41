// What this system does with a vault that the earlier tool hardened: the protocol's error codes
// with their exit statuses, which commands a hardening state still admits, the health-check line
// for a record, and whether a directory is still free of vault files.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/file_ops.hpp"

namespace quillbox::store::hk {

struct StateRecord;

// The numbers are the codes' values; refusals print the name.
enum class HkErrorCode : std::uint8_t {
  kHelperUnsupported = 0,
  kKeychainHardeningUnavailable = 1,
  kRotationInProgress = 2,
  kRotationIncomplete = 3,
  kLocked = 4,
  kUnknownOperation = 5,
  kNotOffered = 6,
  kInteractionNotAllowed = 7,
  kGateMacUnavailable = 8,
  kHardeningMigrationRequired = 9,
  kLegacyItemsPending = 10,
  kMigrationUnsupported = 11,
  kUnexpectedPrompt = 12,
  kApprovalDenied = 13,
  kFaultInjected = 14,
  kGateStateInvalid = 15,
  kRotationFailed = 16,
  kIo = 17,
  kInvalidIdentity = 18,
};
inline constexpr int kHkErrorCodeCount = 19;

// "helper_unsupported", ... "invalid_identity".
std::string_view hk_error_code_name(HkErrorCode code);
// The exit status of a command that reports the code: 1, 4, 5 or 9.
std::uint8_t hk_error_code_exit_status(HkErrorCode code);

enum class HkAdmission : std::uint8_t {
  kAllowed = 0,
  kMigrationPending = 1,
  kAttentionNeeded = 2,
  kRotationIncomplete = 3,
  kRotationInProgress = 4,
};

// The commands every hardening state admits, compared as whole command paths: "lock", "doctor",
// "--help", "hardening status", "hardening migrate", "hardening purge-legacy",
// "hardening verify-presence".
bool hk_always_allowed_command(std::string_view command_path);

// Whether a record (or its absence) admits the command, given as its words joined by single
// spaces ("hardening migrate").
HkAdmission hk_command_admission(const StateRecord* record, std::string_view command_path);

// The health check's line for a record and the pending legacy items, if any applies.
std::optional<std::string> hk_doctor_lines(const StateRecord* record,
                                           std::span<const std::string> pending);

// True when the directory holds none of the vault files (looked at without following symbolic
// links): ".hk-migration.json", "identity.age", "config.yaml", "manifest.age", "recipients.txt",
// ".quillbox-zell", or an "entries" that is a symbolic link or a listable directory with members.
bool dir_is_free_of_vault_files(const std::string& dir, FileOps& ops = real_file_ops());

}  // namespace quillbox::store::hk
