#include "store/identity/journal_recovery.hpp"

#include <optional>
#include <string>
#include <vector>

#include "store/entries/entry_limits.hpp"
#include "store/entries/entry_write.hpp"
#include "store/identity/reencrypt_journal.hpp"
#include "store/manifest/manifest.hpp"
#include "store/manifest/manifest_verify.hpp"
#include "store/vault/atomic_write.hpp"
#include "store/vault/read_admission.hpp"
#include "store/vault/vault_files.hpp"
#include "store/vault/vault_lock.hpp"
#include "store/vault/vault_store.hpp"

namespace quillbox::store {
namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string display_of(const VaultStore& store, std::string_view relative) {
  return join_vault_path(store.root(), relative);
}

Result<bool, StoreError> file_exists(const VaultStore& store, const JournalPath& path) {
  return require_vault_file(store.root_fd(), path.relative, path.absolute, store.ops());
}

Result<void, StoreError> rename_artifact(const VaultStore& store, const JournalPath& from,
                                         const JournalPath& to) {
  return rename_vault_file_at(store.root_fd(), from.relative, to.relative, to.absolute,
                              store.ops());
}

// An artifact that is not recorded, or already gone, is nothing to do.
Result<void, StoreError> remove_journal_artifact(const VaultStore& store,
                                                 const std::optional<JournalPath>& path) {
  if (!path) return {};
  TRY(remove_vault_file_at(store.root_fd(), path->relative, path->absolute, store.ops()));
  return {};
}

Result<void, StoreError> remove_reencrypt_journal(const VaultStore& store) {
  TRY(remove_vault_file_at(store.root_fd(), kJournalFileName, display_of(store, kJournalFileName),
                           store.ops()));
  return {};
}

// A file directly beneath the root, read under the recovery's budget.
Result<SecretBytes, StoreError> read_root_file_budgeted(const VaultStore& store,
                                                        std::string_view name,
                                                        SharedReadBudget& budget) {
  // An exhausted budget refuses even an empty reservation.
  TRY(budget.reserve_bytes(0));
  std::string display = display_of(store, name);
  UniqueFd fd = TRY(open_vault_file_at(store.root_fd(), name, display, store.ops()));
  BoundedRead read =
      TRY(read_fd_bounded(std::move(fd), display, kStoreFileLimit, &budget, store.ops()));
  return std::move(read.bytes);
}

Result<Journal, StoreError> read_journal(const VaultStore& store, SharedReadBudget& budget) {
  ReadAdmission::Ticket admitted = TRY(enter_read_admission());
  SecretBytes bytes = TRY(read_root_file_budgeted(store, kJournalFileName, budget));
  std::string_view text = as_text(bytes.span());
  JsonChargeLimits limits;
  limits.byte_budget = kJournalChargeBudget;
  TRY(parse_bounded_json(text, kJournalFileName, limits));
  auto journal = parse_journal_json(text);
  if (!journal) return unexpected(journal_parse_error(journal.error()));
  return std::move(*journal);
}

// The manifest as it was before the replay, to put back if the replay must be undone.
Result<std::optional<SecretBytes>, StoreError> save_manifest(const VaultStore& store,
                                                             SharedReadBudget& budget) {
  std::string display = display_of(store, kManifestFileName);
  if (!TRY(require_vault_file(store.root_fd(), kManifestFileName, display, store.ops()))) {
    return std::optional<SecretBytes>();
  }
  ReadAdmission::Ticket admitted = TRY(enter_read_admission());
  return std::optional<SecretBytes>(TRY(read_root_file_budgeted(store, kManifestFileName, budget)));
}

// Leaves the target holding its new or its previous ciphertext.
Result<void, StoreError> settle_record(const VaultStore& store, const CheckedJournalEntry& record,
                                       SharedReadBudget& budget) {
  if (record.digest.empty()) return {};  // validation left it no artifacts
  auto refuse = [&](std::string_view what) {
    return unexpected(StoreError::invalid_config(std::string(what) + record.target.absolute));
  };
  if (TRY(target_matches_digest(store, record.target.relative, record.digest, budget))) {
    return remove_journal_artifact(store, record.temp);
  }
  bool target_exists = TRY(file_exists(store, record.target));
  if (record.backup) {
    bool backup_exists = TRY(file_exists(store, *record.backup));
    if (backup_exists && target_exists) {
      return refuse("refusing to replace changed recovery target: ");
    }
    if (backup_exists) TRY(rename_artifact(store, *record.backup, record.target));
    if (!backup_exists && !target_exists) {
      return refuse("target and original backup are both missing: ");
    }
    return remove_journal_artifact(store, record.temp);
  }
  if (!target_exists) return refuse("target and original backup are both missing: ");
  if (!record.temp) return refuse("re-encryption target changed without an original backup: ");
  return remove_journal_artifact(store, record.temp);
}

// Puts every surviving backup back over its target, last record first, then drops the temps.
Result<void, StoreError> roll_back_journal_entries(const VaultStore& store,
                                                   const std::vector<CheckedJournalEntry>& records,
                                                   SharedReadBudget& budget) {
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (!it->backup || !TRY(file_exists(store, *it->backup))) continue;
    if (TRY(file_exists(store, it->target)) && !it->digest.empty() &&
        !TRY(target_matches_digest(store, it->target.relative, it->digest, budget))) {
      return unexpected(StoreError::invalid_config(
          "refusing to overwrite changed rollback target: " + it->target.absolute));
    }
    // The rename replaces the target in one step, so the entry is never missing meanwhile.
    TRY(rename_artifact(store, *it->backup, it->target));
  }
  for (const CheckedJournalEntry& record : records)
    TRY(remove_journal_artifact(store, record.temp));
  return {};
}

Result<void, StoreError> restore_manifest(const VaultStore& store,
                                          const std::optional<SecretBytes>& saved) {
  std::string path = display_of(store, kManifestFileName);
  if (saved)
    return write_store_file_atomic(path, saved->span(), store.root_fd(), false, store.ops());
  TRY(remove_store_file(store, path));
  return {};
}

StoreError join_recovery_errors(const StoreError& manifest,
                                const Result<void, StoreError>& rollback,
                                const Result<void, StoreError>& restore,
                                const std::optional<Result<void, StoreError>>& journal_removal) {
  std::string text = "rebuild manifest: " + manifest.display();
  if (!rollback) text += "; rollback failed: " + rollback.error().display();
  if (!restore) text += "; restore manifest failed: " + restore.error().display();
  if (journal_removal && !*journal_removal) {
    text += "; remove re-encryption journal failed: " + journal_removal->error().display();
  }
  return StoreError::invalid_config(std::move(text));
}

// Brings the manifest in line with the entry files.
Result<void, StoreError> align_manifest(const VaultStore& store,
                                        const crypto::IdentityList& identity,
                                        SharedReadBudget& budget, const SessionClock& clock) {
  if (!store.config().pseudonymize_paths) {
    TRY(rebuild_manifest(store, identity, budget, false, clock));
    return {};
  }
  // Searching a pseudonymized vault needs the manifest's names, so rebuild it from the entry
  // files where they all open; otherwise a stale manifest must not stay.
  if (rebuild_manifest(store, identity, budget, true, clock)) return {};
  TRY(remove_store_file(store, display_of(store, kManifestFileName)));
  return {};
}

}  // namespace

Result<bool, StoreError> journal_exists(const VaultStore& store) {
  return require_vault_file(store.root_fd(), kJournalFileName, display_of(store, kJournalFileName),
                            store.ops());
}

Result<bool, StoreError> target_matches_digest(const VaultStore& store, std::string_view relative,
                                               std::string_view digest, SharedReadBudget& budget) {
  std::string display = display_of(store, relative);
  if (!TRY(require_vault_file(store.root_fd(), relative, display, store.ops()))) return false;
  FileDigest file = TRY(digest_vault_file(store, relative, budget));
  return equal_ignoring_case(file.sha256, digest);
}

Result<void, StoreError> recover_reencryption_locked(const VaultStore& store,
                                                     const crypto::IdentityList& identity,
                                                     const SessionClock& clock) {
  if (!TRY(journal_exists(store))) return {};
  VaultLock lock = TRY(acquire_vault_lock(store.root_fd(), store.root(), true, store.ops()));
  TRY(replay_reencrypt_journal(store, identity, clock));
  return release_vault_lock(std::move(lock));
}

Result<void, StoreError> replay_reencrypt_journal(const VaultStore& store,
                                                  const crypto::IdentityList& identity,
                                                  const SessionClock& clock) {
  if (!TRY(journal_exists(store))) return {};
  SharedReadBudget budget;
  Journal journal = TRY(read_journal(store, budget));
  if (journal.version != 1) {
    return unexpected(StoreError::invalid_config("unsupported re-encryption journal version " +
                                                 std::to_string(journal.version)));
  }
  std::vector<CheckedJournalEntry> records;
  records.reserve(journal.entries.size());
  for (const JournalEntry& entry : journal.entries) {
    records.push_back(TRY(check_journal_artifact(store, entry)));
  }
  std::optional<SecretBytes> saved_manifest = TRY(save_manifest(store, budget));
  for (const CheckedJournalEntry& record : records) TRY(settle_record(store, record, budget));

  auto aligned = align_manifest(store, identity, budget, clock);
  if (aligned) {
    for (const CheckedJournalEntry& record : records) {
      TRY(remove_journal_artifact(store, record.temp));
      TRY(remove_journal_artifact(store, record.backup));
    }
    return remove_reencrypt_journal(store);
  }
  auto rolled_back = roll_back_journal_entries(store, records, budget);
  auto restored = restore_manifest(store, saved_manifest);
  std::optional<Result<void, StoreError>> removed;
  if (rolled_back && restored) removed = remove_reencrypt_journal(store);
  return unexpected(join_recovery_errors(aligned.error(), rolled_back, restored, removed));
}

}  // namespace quillbox::store
