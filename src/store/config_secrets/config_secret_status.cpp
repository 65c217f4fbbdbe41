#include "store/config_secrets/config_secret_status.hpp"

#include "core/config_secrets.hpp"
#include "store/entries/entry_read.hpp"
#include "store/vault/vault_store.hpp"

namespace quillbox::store {

namespace {

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

}  // namespace

std::string describe_config_secret_status(const ConfigSecretStatus& status) {
  using Kind = ConfigSecretStatus::Kind;
  switch (status.kind) {
    case Kind::kNone:
      break;
    case Kind::kPending:
      return std::to_string(status.count) + " plaintext key(s) pending";
    case Kind::kJournalPhase:
      return "journal phase " + std::string(core::secrets_journal_phase_name(status.phase));
    case Kind::kBackupPresent:
      return std::string(core::kPreMigrationFileName) + " present (0600)";
    case Kind::kConflict:
      return "conflict: " + status.text;
    case Kind::kCollisions:
      return "conflict (config_secret_conflict): " + joined(status.items);
    case Kind::kCollisionCheckDeferred:
      return (status.inner ? describe_config_secret_status(*status.inner) : std::string("none")) +
             "; G2 collision check deferred: " + status.text;
    case Kind::kUnclassifiable:
      return "unclassifiable config: " + status.text;
    case Kind::kMigrationFilesInHistory:
      return "Git history still holds the pre-migration " + joined(status.items) +
             "; rotate the migrated secrets and remove the path from history deliberately (this "
             "migration never rewrites history)";
  }
  return "none";
}

Result<std::vector<std::string>, std::string> classify_config_secret_candidates(
    std::string_view vault_dir, const crypto::IdentityList* identity, std::string_view config_text,
    const core::SecretsJournal* journal, FileOps& ops) {
  if (identity == nullptr) return unexpected(std::string("vault locked (no promptless identity)"));
  auto store = open_vault_store_read_only(vault_dir, ops);
  if (!store) return unexpected(std::string("cannot open the store read-only"));
  auto values = core::find_plaintext_config_secrets(config_text);
  if (!values) return unexpected(std::string("cannot classify G2 candidates"));
  std::vector<std::string> collisions;
  bool read_failed = false;
  for (const core::PlaintextConfigSecret& value : *values) {
    if (journal != nullptr) {
      const core::SecretsJournalEntry* recorded = core::find_journal_entry(*journal, value.key);
      if (recorded != nullptr && recorded->created && recorded->path == value.path) continue;
    }
    auto existing = read_entry_ciphertext(*store, value.path, *identity);
    if (!existing) {
      read_failed = true;
    } else if (existing->has_value()) {
      collisions.push_back(value.key);
    }
  }
  if (collisions.empty() && read_failed) {
    return unexpected(std::string("cannot inspect one or more G2 targets read-only"));
  }
  return collisions;
}

}  // namespace quillbox::store
