#include "store/identity/migrations.hpp"

#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/secret.hpp"
#include "core/config_read.hpp"
#include "core/config_writer.hpp"
#include "store/entries/entry_metadata.hpp"
#include "store/entries/entry_names.hpp"
#include "store/entries/entry_read.hpp"
#include "store/entries/entry_write.hpp"
#include "store/entries/secret_type.hpp"
#include "store/identity/journal_recovery.hpp"
#include "store/manifest/manifest.hpp"
#include "store/store_clock.hpp"
#include "store/vault/atomic_write.hpp"
#include "store/vault/read_admission.hpp"
#include "store/vault/vault_files.hpp"
#include "store/vault/vault_store.hpp"

namespace quillbox::store {
namespace {

constexpr std::string_view kConfigName = "config.yaml";
// The write record a moved entry gets.
constexpr std::string_view kPseudonymizeAction = "pseudonymize";
constexpr std::string_view kTargetExists = "pseudonymize migration target already exists";
constexpr std::string_view kPendingContent = "migrate pseudonymize\n";

std::string at_root(const VaultStore& store, std::string_view relative) {
  return join_vault_path(store.root(), relative);
}

Result<void, StoreError> write_root_file(const VaultStore& store, std::string_view name,
                                         std::string_view content) {
  return write_store_file_atomic(at_root(store, name), as_bytes(content), store.root_fd(), false,
                                 store.ops());
}

// The configuration with pseudonymize_paths on, rendered; nothing when it is on already.
Result<std::optional<std::string>, StoreError> pseudonymized_config(const VaultStore& store) {
  SecretBytes bytes = TRY(read_root_file(store, kConfigName));
  auto config = core::parse_config(as_text(bytes.span()));
  if (!config) return unexpected(StoreError::invalid_config(config.error().message()));
  if (!config->vault) config->vault.emplace();
  if (config->vault->pseudonymize_paths) return std::optional<std::string>();
  config->vault->pseudonymize_paths = true;
  return std::optional<std::string>(core::render_config_yaml(*config));
}

// The manifest before the migration; one that cannot be decrypted or read counts as none.
Result<std::optional<Manifest>, StoreError> old_manifest(const VaultStore& store,
                                                         const crypto::IdentityList& identity) {
  if (!TRY(require_vault_file(store.root_fd(), kManifestFileName, at_root(store, kManifestFileName),
                              store.ops()))) {
    return std::optional<Manifest>();
  }
  auto manifest = read_manifest(store, identity);
  if (manifest) return std::optional<Manifest>(std::move(*manifest));
  StoreErrorKind kind = manifest.error().kind;
  if (kind == StoreErrorKind::kInvalidConfig || kind == StoreErrorKind::kInvalidCiphertext) {
    return std::optional<Manifest>();
  }
  return unexpected(std::move(manifest).error());
}

// One entry file as the migration read it.
struct ReadFile {
  Entry entry;
  ManifestEntry stored;  // the file's digest, size and modification time
};

Result<ReadFile, StoreError> read_and_decrypt(const VaultStore& store,
                                              const EntryLocation& location,
                                              const crypto::IdentityList& identity,
                                              SharedReadBudget& budget) {
  ReadAdmission::Ticket admitted = TRY(enter_read_admission());
  UniqueFd fd =
      TRY(open_vault_file_at(store.root_fd(), location.relative, location.path, store.ops()));
  BoundedRead read =
      TRY(read_fd_bounded(std::move(fd), location.path, kEntryFileLimit, &budget, store.ops()));
  ReadFile file;
  file.stored.sha256 = hash_sha256_hex(read.bytes.span());
  file.stored.size = read.bytes.size();
  const struct timespec& mtime = read.status.st_mtim;
  if (mtime.tv_nsec < 0 || mtime.tv_nsec > 999999999) {
    return unexpected(StoreError::read_failed(location.path, IoError::from_errno(EINVAL)));
  }
  WallTime modified{mtime.tv_sec, static_cast<std::uint32_t>(mtime.tv_nsec)};
  file.stored.mtime = TRY(format_system_time_rfc3339(location.path, modified));
  file.entry = TRY(decrypt_entry(location, identity, budget, std::move(read.bytes)));
  return file;
}

// Where one considered file ends up.
struct Placement {
  const EntryLocation* source = nullptr;
  std::string name;    // logical
  std::string target;  // pseudonymized path relative to the root
  bool moves = false;
  // Written over a file an interrupted run of this migration left at the target.
  bool adopts = false;
  bool dropped = false;  // superseded by a move that adopts its file
  // Left by an interrupted run for an entry removed since: not listed, and removed with the old
  // files.
  bool removed = false;
  ManifestEntry manifest_entry;
  SecretBytes ciphertext;  // of a move
};

class PseudonymizeRun {
 public:
  PseudonymizeRun(const VaultStore& store, const crypto::IdentityList& identity,
                  const SessionClock& clock)
      : store_(store), identity_(identity), clock_(clock) {}

  Result<PseudonymizeReport, StoreError> run() {
    if (TRY(journal_exists(store_))) {
      return unexpected(StoreError::invalid_config(
          "pending re-encryption recovery; run quillbox verify --rebuild locally first"));
    }
    std::optional<std::string> config = TRY(pseudonymized_config(store_));
    pseudonymized_before_ = store_.config().pseudonymize_paths;
    resumed_ = pseudonymize_interrupted(store_);
    old_ = TRY(old_manifest(store_, identity_));
    if (old_) {
      for (const auto& [name, entry] : old_->entries) {
        auto path = entry_storage_relative(name, true, identity_);
        if (path) old_paths_.insert(std::move(*path));
      }
    }
    now_ = TRY(store_now_rfc3339(store_.root(), clock_));
    recipients_.push_back(TRY_MAP(crypto::parse_recipient(crypto::identity_to_recipient(identity_)),
                                  [](crypto::CryptoError e) {
                                    return StoreError::invalid_config(std::string(e.message()));
                                  }));

    std::vector<EntryLocation> files = TRY(list_entry_files(store_));
    bool migrated = TRY(entry_file_exists(store_, at_root(store_, kLegacyMigratedName)));
    std::set<std::string, std::less<>> in_entries;
    bool any_legacy = false;
    for (const EntryLocation& file : files) {
      if (file.in_entries) in_entries.insert(file.name);
      any_legacy = any_legacy || !file.in_entries;
    }
    const bool legacy_pending = !migrated && any_legacy;
    for (const EntryLocation& file : files) {
      bool considered = file.in_entries || (legacy_pending && !in_entries.contains(file.name));
      if (considered) TRY(place(file));
    }
    TRY(resolve_claims());

    Manifest manifest;
    manifest.version = 1;
    manifest.generation = 1;
    manifest.created = now_;
    manifest.updated = now_;
    std::size_t moved = 0;
    for (const Placement& placement : placements_) {
      if (placement.dropped || placement.removed) continue;
      manifest.entries.insert_or_assign(placement.name, placement.manifest_entry);
      if (placement.moves) ++moved;
    }
    bool manifest_stays = old_ && moved == 0 && manifest.entries == old_->entries;
    std::optional<SealedManifest> sealed;
    if (!manifest_stays) sealed = TRY(seal_manifest(store_, manifest, identity_, clock_));

    if (moved != 0 || config || sealed || legacy_pending) {
      TRY(ensure_data_safety(store_));
      TRY(write_root_file(store_, kPseudonymizePendingName, kPendingContent));
      TRY(create_new_files());
      if (sealed) TRY(write_root_file(store_, kManifestFileName, as_text(sealed->ciphertext)));
      TRY(remove_old_files());
      if (legacy_pending) TRY(write_root_file(store_, kLegacyMigratedName, ""));
    }
    TRY(write_root_file(store_, kLayoutMarkerName, kLayoutMarkerContent));
    if (config) TRY(write_root_file(store_, kConfigName, *config));
    // Also the marker of an earlier run stopped after its last change.
    TRY(remove_store_file(store_, at_root(store_, kPseudonymizePendingName)));
    return PseudonymizeReport{manifest_stays ? old_->entries.size() : manifest.entries.size(),
                              moved};
  }

 private:
  // Decides the logical name and target of one file; a move is sealed here.
  Result<void, StoreError> place(const EntryLocation& file) {
    ReadFile read = TRY(read_and_decrypt(store_, file, identity_, budget_));
    Placement placement;
    placement.source = &file;
    std::string_view stored_name = read.entry.path;
    if (file.in_entries && !stored_name.empty()) {
      auto own = entry_storage_relative(stored_name, true, identity_);
      if (own && *own == file.relative) {
        placement.name = std::string(stored_name);
        placement.target = file.relative;
        placement.manifest_entry = kept_manifest_entry(placement.name, read.stored);
        placements_.push_back(std::move(placement));
        return {};
      }
    }
    placement.name = file.name;
    bool named_alike = stored_name.empty() || stored_name == file.name;
    bool reliable =
        !file.in_entries || (!pseudonymized_before_ && !old_paths_.contains(file.relative));
    if (!named_alike || !(listed_with(file.name, read.stored) || reliable)) {
      return unexpected(
          StoreError::invalid_config("cannot recover a logical name for pseudonymized entry"));
    }
    placement.target = TRY(entry_storage_relative(placement.name, true, identity_));
    placement.moves = true;
    auto prepared =
        prepare_entry_for_write(read.entry, now_, placement.name, true,
                                WriteRecord{now_, "", std::string(kPseudonymizeAction)});
    if (!prepared) return unexpected(StoreError::invalid_entry(placement.name, prepared.error()));
    prepared->classification = raise_entry_classification(*prepared);
    placement.ciphertext = TRY(encrypt_entry(placement.name, *prepared, recipients_));
    TRY(budget_.reserve_bytes(placement.ciphertext.size()));
    placement.manifest_entry = ManifestEntry{hash_sha256_hex(placement.ciphertext.span()),
                                             placement.ciphertext.size(), now_};
    placements_.push_back(std::move(placement));
    return {};
  }

  bool listed_with(std::string_view name, const ManifestEntry& stored) const {
    if (!old_) return false;
    auto it = old_->entries.find(name);
    return it != old_->entries.end() && it->second.sha256 == stored.sha256 &&
           it->second.size == stored.size;
  }

  // A file that stays keeps its manifest record when the record still describes it.
  ManifestEntry kept_manifest_entry(std::string_view name, const ManifestEntry& stored) const {
    if (listed_with(name, stored)) return old_->entries.find(name)->second;
    return stored;
  }

  // One file per target. A file at the target that an unfinished run of this migration made
  // (the configuration still says plain, so no write can have put it there) gives way to the
  // plain file it was made from, which may have been written since.
  Result<void, StoreError> resolve_claims() {
    std::map<std::string, std::vector<Placement*>, std::less<>> claims;
    for (Placement& placement : placements_) claims[placement.target].push_back(&placement);
    for (auto& [target, claimants] : claims) {
      if (claimants.size() == 2 && !pseudonymized_before_ &&
          claimants[0]->name == claimants[1]->name && claimants[0]->moves != claimants[1]->moves) {
        Placement* move = claimants[0]->moves ? claimants[0] : claimants[1];
        Placement* stay = claimants[0]->moves ? claimants[1] : claimants[0];
        stay->dropped = true;
        move->adopts = true;
        continue;
      }
      if (claimants.size() != 1)
        return unexpected(StoreError::invalid_config(std::string(kTargetExists)));
      Placement* only = claimants.front();
      only->removed = !only->moves && removed_since_interrupted(*only);
      if (only->moves && TRY(require_vault_file(store_.root_fd(), target, at_root(store_, target),
                                                store_.ops()))) {
        return unexpected(StoreError::invalid_config(std::string(kTargetExists)));
      }
    }
    return {};
  }

  // A file an interrupted run made lies beside its plain file until the run's manifest is
  // written. One alone whose name the stored manifest no longer lists (under its own name or,
  // after a plain rebuild, its file's) was made for an entry deleted or renamed since.
  bool removed_since_interrupted(const Placement& stay) const {
    if (!resumed_ || pseudonymized_before_ || !old_) return false;
    return !old_->entries.contains(stay.name) && !old_->entries.contains(stay.source->name);
  }

  Result<void, StoreError> create_new_files() {
    for (const Placement& placement : placements_) {
      if (!placement.moves) continue;
      std::string path = at_root(store_, placement.target);
      UniqueFd dir = TRY(open_parent_dir_creating(store_, path));
      if (placement.adopts) {
        TRY(write_store_file_atomic(path, placement.ciphertext.span(), dir.get(), false,
                                    store_.ops()));
      } else {
        TRY(create_entry_file(path, placement.ciphertext.span(), dir.get(), store_.ops()));
      }
    }
    return {};
  }

  Result<void, StoreError> remove_old_files() {
    for (const Placement& placement : placements_) {
      if (placement.moves || placement.removed) {
        TRY(remove_store_file(store_, placement.source->path));
      }
    }
    return {};
  }

  const VaultStore& store_;
  const crypto::IdentityList& identity_;
  const SessionClock& clock_;
  bool pseudonymized_before_ = false;
  bool resumed_ = false;  // the intent marker of an interrupted run was there
  std::optional<Manifest> old_;
  std::set<std::string, std::less<>> old_paths_;
  std::string now_;
  std::vector<crypto::Recipient> recipients_;
  SharedReadBudget budget_;
  std::vector<Placement> placements_;
};

}  // namespace

Result<void, StoreError> migrate_legacy_entries(const VaultStore& store) {
  std::string marker = at_root(store, kLegacyMigratedName);
  if (TRY(entry_file_exists(store, marker))) return {};
  std::string resolved = TRY(resolve_vault_root(store.requested_root(), store.ops()));
  if (resolved != store.root()) return unexpected(StoreError::root_changed(store.requested_root()));
  std::vector<EntryLocation> files = TRY(list_entry_files(store));
  bool any_legacy = false;
  for (const EntryLocation& file : files) any_legacy = any_legacy || !file.in_entries;
  if (any_legacy) TRY(ensure_data_safety(store));
  TRY(open_dir_beneath(store.root_fd(), "entries", at_root(store, "entries"), true, store.ops()));
  for (const EntryLocation& file : files) {
    if (file.in_entries) continue;
    std::string target = "entries/" + file.name + ".age";
    if (TRY(entry_file_exists(store, at_root(store, target)))) continue;
    if (!TRY(require_vault_file(store.root_fd(), file.relative, file.path, store.ops()))) continue;
    TRY(rename_vault_file_at(store.root_fd(), file.relative, target, at_root(store, target),
                             store.ops()));
  }
  if (TRY(entry_file_exists(store, marker))) return {};
  return write_root_file(store, kLegacyMigratedName, "");
}

Result<PseudonymizeReport, StoreError> migrate_pseudonymize_paths(
    const VaultStore& store, const crypto::IdentityList& identity, const SessionClock& clock) {
  return PseudonymizeRun(store, identity, clock).run();
}

bool pseudonymize_interrupted(const VaultStore& store) {
  auto present = require_vault_file(store.root_fd(), kPseudonymizePendingName,
                                    at_root(store, kPseudonymizePendingName), store.ops());
  return present && *present;
}

}  // namespace quillbox::store
