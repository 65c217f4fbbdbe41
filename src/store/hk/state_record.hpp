// The hardened-keychain state record ".hk-migration.json". The earlier tool could move a vault's
// keys into a macOS hardened keychain and kept the migration's progress in this file; this system
// has no hardened keychain, but reads the record to recognise such vaults, report their state and
// refuse what it cannot serve. It never writes the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "store/hk/hk_protocol.hpp"

namespace quillbox::store::hk {

inline constexpr std::string_view kHkStateFile = ".hk-migration.json";

enum class HardeningState : std::uint8_t {
  kNone = 0,
  kPrepared = 1,
  kWritten = 2,
  kVerified = 3,
  kCutover = 4,
  kComplete = 5,
  kNeedsAttention = 6,
};
enum class RotationState : std::uint8_t {
  kNone = 0,
  kInProgress = 1,
  kIncomplete = 2,
  kPostcheckFailed = 3,
};
enum class PassphrasePresence : std::uint8_t { kMigrated = 0, kAbsent = 1, kDeclined = 2 };
enum class VaultKind : std::uint8_t { kMain = 0, kAgent = 1 };

struct RotationMarker {
  RotationState state = RotationState::kNone;
  std::string phase;  // the rotation step's name
  std::optional<std::string> at;

  friend bool operator==(const RotationMarker&, const RotationMarker&) = default;
};

// The record's 22 fields in the file's order, with the defaults of absent members.
struct StateRecord {
  std::uint32_t schema_version = 0;  // required
  VaultKind vault_kind = VaultKind::kMain;
  HardeningState state = HardeningState::kNone;
  std::string origin;
  PassphrasePresence passphrase_presence = PassphrasePresence::kAbsent;
  std::uint8_t presence_slots = 0;
  std::uint64_t generation = 0;
  std::optional<std::uint8_t> active_slot;
  RotationMarker rotation;
  std::optional<std::string> last_rotated;
  std::vector<std::string> legacy_pending;  // legacy keychain items still to migrate
  std::vector<std::string> legacy_ignored;
  std::vector<std::string> legacy_conflict;
  std::string canary;
  std::string identity_source;
  std::string passphrase_source;
  std::vector<std::string> error_codes;  // "p8_complete" marks a finished cutover
  std::uint64_t migration_prompts = 0;
  std::vector<std::string> written_targets;
  std::optional<std::string> mac;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;

  friend bool operator==(const StateRecord&, const StateRecord&) = default;
};

// The record's text: an object (unknown members ignored, a known member given twice refused,
// "schema_version" required; schema 2 reads as schema 3) or an array of up to 22 values in field
// order. Every failure is the code "io"; the reader's own texts never reach the user.
Result<StateRecord, HkErrorCode> parse_hk_state(std::string_view text);

// The record of the vault directory; nothing when it has no ".hk-migration.json"; "io" when the
// file cannot be read (a directory in its place included) or does not read as a record.
Result<std::optional<StateRecord>, HkErrorCode> read_hk_state(const std::string& vault_dir,
                                                              FileOps& ops = real_file_ops());

}  // namespace quillbox::store::hk
