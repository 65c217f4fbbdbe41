#include "core/gate/manifest.hpp"

#include <algorithm>

#include "base/hex.hpp"
#include "core/gate/gate_mac.hpp"

namespace quillbox::core {
namespace {

// Stored files and records depend on this text; it never changes.
constexpr std::string_view kManifestLabel = "quillbox-gate-manifest-v1";
static_assert(kManifestLabel.size() == 25);

constexpr std::string_view kOperationNames[kAccessOperationCount] = {
    "reveal",
    "reveal_entry",
    "copy",
    "totp",
    "run",
    "export",
    "edit",
    "file_export",
    "file_use",
    "search_values",
    "broker",
    "third_party_send",
    "access_grant",
    "config_reveal",
    "config_downgrade",
    "backup_secrets",
    "template_render",
    "tui_display",
    "tui_copy",
    "payment",
    "autotype",
    "fetch",
    "secret_unseal",
    "ffi_read",
    "auth_change",
    "migrate",
    "hardening_purge",
    "oauth_grant",
};

std::string_view subject_kind_name(SubjectKind kind) {
  switch (kind) {
    case SubjectKind::kEntry:
      return "entry";
    case SubjectKind::kConfig:
      return "config";
    case SubjectKind::kOauth:
      return "oauth";
  }
  return "entry";
}

GateRefusal subject_refusal(SubjectKind kind) {
  switch (kind) {
    case SubjectKind::kEntry:
      return GateRefusal::kEntryChanged;
    case SubjectKind::kConfig:
      return GateRefusal::kConfigChanged;
    case SubjectKind::kOauth:
      return GateRefusal::kOauthFlowChanged;
  }
  return GateRefusal::kEntryChanged;
}

// Pointers to the items in byte order of their names; equal names keep their list order.
template <class T>
std::vector<const T*> by_name(const std::vector<T>& items) {
  std::vector<const T*> sorted;
  sorted.reserve(items.size());
  for (const T& item : items) sorted.push_back(&item);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const T* a, const T* b) { return a->name < b->name; });
  return sorted;
}

}  // namespace

std::string_view access_operation_name(AccessOperation operation) {
  auto index = static_cast<std::size_t>(operation);
  return index < std::size(kOperationNames) ? kOperationNames[index] : std::string_view();
}

bool covers_whole_vault(AccessOperation operation) {
  switch (operation) {
    case AccessOperation::kRevealEntry:
    case AccessOperation::kExport:
    case AccessOperation::kSearchValues:
    case AccessOperation::kAccessGrant:
    case AccessOperation::kBackupSecrets:
      return true;
    default:
      return false;
  }
}

std::string approval_event_name(AccessOperation operation, ApprovalPhase phase) {
  std::string name(access_operation_name(operation));
  switch (phase) {
    case ApprovalPhase::kRequested:
      return "approval." + name + ".requested";
    case ApprovalPhase::kGranted:
      return "approval." + name + ".granted";
    case ApprovalPhase::kDenied:
      return "approval." + name + ".denied";
    case ApprovalPhase::kReleased:
      return name + ".released";
  }
  return name;
}

std::uint64_t entry_short_digest(ByteView stored_bytes) {
  crypto::Sha256Digest digest = crypto::sha256(stored_bytes);
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | digest[static_cast<std::size_t>(i)];
  return value;
}

crypto::Sha256Digest gate_manifest_digest(const ManifestStatement& manifest) {
  crypto::Sha256 hasher;
  sha256_update_prefixed(hasher, kManifestLabel);
  sha256_update_prefixed(hasher, access_operation_name(manifest.operation));
  for (const ManifestTarget* target : by_name(manifest.targets)) {
    sha256_update_prefixed(hasher, std::string_view("target"));
    sha256_update_prefixed(hasher, target->name);
    if (target->version) {
      sha256_update_prefixed(hasher, std::string_view("present"));
      // The eight digest bytes in order, which is the version's text.
      sha256_update_prefixed(hasher, format_hex_u64(*target->version));
    } else {
      sha256_update_prefixed(hasher, std::string_view("absent"));
    }
  }
  for (const ManifestSubject* subject : by_name(manifest.subjects)) {
    sha256_update_prefixed(hasher, std::string_view("subject"));
    sha256_update_prefixed(hasher, subject_kind_name(subject->kind));
    sha256_update_prefixed(hasher, subject->name);
    sha256_update_prefixed(hasher, hex_encode_32(subject->digest));
  }
  for (const ManifestFact* fact : by_name(manifest.statements)) {
    sha256_update_prefixed(hasher, std::string_view("statement"));
    sha256_update_prefixed(hasher, fact->name);
    sha256_update_prefixed(hasher, hex_encode_32(fact->digest));
  }
  return hasher.finish();
}

Result<void, GateRefusal> verify_gate_manifest_digests(const ManifestStatement& manifest,
                                                       ApprovalItemSource& source) {
  for (const ManifestSubject& subject : manifest.subjects) {
    std::optional<Bytes> bytes = source.item_bytes(subject.name);
    if (!bytes || !mac_equals(crypto::sha256(*bytes), subject.digest)) {
      return unexpected(subject_refusal(subject.kind));
    }
  }
  return {};
}

Result<void, GateRefusal> verify_gate_manifest_subjects(const ManifestStatement& manifest,
                                                        ApprovalItemSource& source) {
  if (manifest.empty()) return unexpected(GateRefusal::kInvalidManifest);
  for (const ManifestTarget& target : manifest.targets) {
    std::optional<Bytes> bytes = source.entry_bytes(target.name);
    bool holds = target.version ? bytes && entry_short_digest(*bytes) == *target.version
                                : !bytes.has_value();
    if (!holds) return unexpected(GateRefusal::kEntryChanged);
  }
  return verify_gate_manifest_digests(manifest, source);
}

Result<void, GateRefusal> verify_gate_manifest(const ManifestStatement& manifest,
                                               ApprovalItemSource& source) {
  TRY(verify_gate_manifest_subjects(manifest, source));
  if (!covers_whole_vault(manifest.operation)) return {};
  std::vector<std::string_view> expected;
  for (const ManifestTarget& target : manifest.targets) {
    if (target.version) expected.push_back(target.name);
  }
  std::vector<std::string> present = source.entry_names();
  std::sort(expected.begin(), expected.end());
  std::sort(present.begin(), present.end());
  if (!std::equal(expected.begin(), expected.end(), present.begin(), present.end())) {
    return unexpected(GateRefusal::kEntryChanged);
  }
  return {};
}

std::optional<std::uint64_t> lookup_field_version(std::span<const ManifestTarget> targets,
                                                  std::string_view name) {
  for (const ManifestTarget& target : targets) {
    if (target.name == name) return target.version;
  }
  return std::nullopt;
}

}  // namespace quillbox::core
