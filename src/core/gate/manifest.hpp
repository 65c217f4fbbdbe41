// Gate manifests: what a value access that needs the user's approval will touch, and what each of
// those things looked like when the approval was asked for. The approval is bound to the
// manifest's digest, and right after the user approves the manifest is checked against the vault
// again, so that what is released is exactly what was shown.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/gate_refusal.hpp"
#include "base/result.hpp"
#include "crypto/hash.hpp"

namespace quillbox::core {

// What a gated access does. One byte; the numbers and names are part of digests and records.
enum class AccessOperation : std::uint8_t {
  kReveal = 0,
  kRevealEntry = 1,
  kCopy = 2,
  kTotp = 3,
  kRun = 4,
  kExport = 5,
  kEdit = 6,
  kFileExport = 7,
  kFileUse = 8,
  kSearchValues = 9,
  kBroker = 10,
  kThirdPartySend = 11,
  kAccessGrant = 12,
  kConfigReveal = 13,
  kConfigDowngrade = 14,
  kBackupSecrets = 15,
  kTemplateRender = 16,
  kTuiDisplay = 17,
  kTuiCopy = 18,
  kPayment = 19,
  kAutotype = 20,
  kFetch = 21,
  kSecretUnseal = 22,
  kFfiRead = 23,
  kAuthChange = 24,
  kMigrate = 25,
  kHardeningPurge = 26,
  kOauthGrant = 27,
};
inline constexpr int kAccessOperationCount = 28;

// "reveal", "reveal_entry", ... "oauth_grant".
std::string_view access_operation_name(AccessOperation operation);

// The operations approved for the whole vault: their manifest must list exactly the entries
// that exist when the approval is given.
bool covers_whole_vault(AccessOperation operation);

enum class ApprovalPhase : std::uint8_t {
  kRequested = 0,
  kGranted = 1,
  kDenied = 2,
  kReleased = 3
};

// "approval.{op}.requested", "approval.{op}.granted", "approval.{op}.denied", "{op}.released".
std::string approval_event_name(AccessOperation operation, ApprovalPhase phase);

// An entry's version: the first 8 bytes of the SHA-256 of its stored file, read as an unsigned
// 64-bit little-endian number (format_hex_u64 writes its text).
std::uint64_t entry_short_digest(ByteView stored_bytes);

// An entry named by path, with the version of its stored file, or the promise that it does not
// exist (no version).
struct ManifestTarget {
  std::string name;
  std::optional<std::uint64_t> version;

  friend bool operator==(const ManifestTarget&, const ManifestTarget&) = default;
};

// The numbers are part of records; each kind has its own refusal when its item changed.
enum class SubjectKind : std::uint8_t { kEntry = 0, kConfig = 1, kOauth = 2 };

// An item whose bytes are read again and compared in full when the approval is given.
struct ManifestSubject {
  SubjectKind kind = SubjectKind::kEntry;
  std::string name;
  crypto::Sha256Digest digest{};

  friend bool operator==(const ManifestSubject&, const ManifestSubject&) = default;
};

// A fact bound into the digest and never read again.
struct ManifestFact {
  std::string name;
  crypto::Sha256Digest digest{};

  friend bool operator==(const ManifestFact&, const ManifestFact&) = default;
};

struct ManifestStatement {
  AccessOperation operation = AccessOperation::kReveal;
  std::vector<ManifestTarget> targets;
  std::vector<ManifestSubject> subjects;
  std::vector<ManifestFact> statements;

  // No targets, subjects or statements: what every check refuses with invalid_manifest.
  bool empty() const { return targets.empty() && subjects.empty() && statements.empty(); }

  friend bool operator==(const ManifestStatement&, const ManifestStatement&) = default;
};

// How an approval reads the vault again. A failure to read counts as "no such item".
class ApprovalItemSource {
 public:
  virtual ~ApprovalItemSource() = default;
  // The stored bytes of the entry of that name; nothing when it does not exist.
  virtual std::optional<Bytes> entry_bytes(std::string_view name) = 0;
  // The bytes of a named item ("config.yaml", "oauth-pending", a template file); nothing when
  // there is none.
  virtual std::optional<Bytes> item_bytes(std::string_view name) = 0;
  // The names of all entries of the vault.
  virtual std::vector<std::string> entry_names() = 0;
};

// SHA-256 over the labelled, length-prefixed fields of docs/formats/gate-macs.md. The lists are
// taken in byte order of their names, so their order in the manifest never changes the digest.
crypto::Sha256Digest gate_manifest_digest(const ManifestStatement& manifest);

// Every subject still exists with the same SHA-256; otherwise the refusal of the first subject
// that does not match (entry_changed, config_changed or oauth_flow_changed). Statements are never
// read again.
Result<void, GateRefusal> verify_gate_manifest_digests(const ManifestStatement& manifest,
                                                       ApprovalItemSource& source);

// The targets (a present one must exist with its version, an absent one must not: otherwise
// entry_changed), then the subjects. An empty manifest is invalid_manifest.
Result<void, GateRefusal> verify_gate_manifest_subjects(const ManifestStatement& manifest,
                                                        ApprovalItemSource& source);

// verify_gate_manifest_subjects, and for the operations that cover the whole vault also that the
// present targets name exactly the vault's entries (else entry_changed): an entry added or
// removed after the manifest was made is not approved with it.
Result<void, GateRefusal> verify_gate_manifest(const ManifestStatement& manifest,
                                               ApprovalItemSource& source);

// The version of the first target of that name; nothing when it is absent or not listed.
std::optional<std::uint64_t> lookup_field_version(std::span<const ManifestTarget> targets,
                                                  std::string_view name);

}  // namespace quillbox::core
