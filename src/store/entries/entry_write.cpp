#include "store/entries/entry_write.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "crypto/age/age_file.hpp"
#include "store/entries/entry_json.hpp"
#include "store/entries/entry_limits.hpp"
#include "store/entries/entry_metadata.hpp"
#include "store/entries/entry_names.hpp"
#include "store/entries/entry_read.hpp"
#include "store/entries/secret_type.hpp"
#include "store/identity/recipients.hpp"
#include "store/manifest/manifest.hpp"
#include "store/store_clock.hpp"
#include "store/vault/atomic_write.hpp"
#include "store/vault/data_safety_gate.hpp"
#include "store/vault/generation_marker.hpp"
#include "store/vault/vault_files.hpp"
#include "store/vault/vault_store.hpp"

namespace quillbox::store {
namespace {

constexpr std::string_view kRebuildRemedy = "run 'quillbox verify --rebuild' to repair it";

// A manifest that cannot be read takes no update. In a pseudonymized vault the manifest is the
// only list of names that searches read, so the change would silently be hidden from every later
// search: say so, with the repair. A plain vault repairs its manifest on open.
void report_unreadable_manifest(const VaultStore& store, const StoreError& error,
                                std::string_view done, const WriteServices& services) {
  if (!store.config().pseudonymize_paths) return;
  std::string line = "Warning: the entry was ";
  line.append(done);
  line.append(", but the manifest could not be updated (");
  line.append(error.display());
  line.append("), so searches by name will not see this change; ");
  line.append(kRebuildRemedy);
  services.warnings->warn(line);
}

// Changes the entry file between staging and committing its manifest update, so that a crash
// at any point leaves the pair as it was or a staged update the next open completes.
// Temporary files that killed writers left in the root and in the entry's directory (entry_dir,
// or -1) go first.
template <class EntryChange>
Result<void, StoreError> change_with_manifest(const VaultStore& store, const ManifestChange& change,
                                              const crypto::IdentityList& identity, int entry_dir,
                                              std::string_view done, const WriteServices& services,
                                              EntryChange&& change_entry) {
  remove_stale_temporary_files(store.root_fd(), store.ops());
  if (entry_dir >= 0) remove_stale_temporary_files(entry_dir, store.ops());
  StagedManifest staged = TRY(stage_manifest_update(store, change, identity, *services.clock));
  Result<void, StoreError> changed = change_entry();
  if (!changed) {
    if (staged.staged) discard_staged_manifest(store);
    return changed;
  }
  if (staged.staged) return commit_staged_manifest(store);
  if (staged.unreadable) report_unreadable_manifest(store, *staged.unreadable, done, services);
  return {};
}

// Sealed straight into the buffer the entry keeps, with no copy in between.
Result<SecretBytes, StoreError> seal(std::string_view text,
                                     std::span<const crypto::Recipient> recipients) {
  SecretBytes sealed;
  if (auto done = crypto::encrypt_to_recipients_into(as_bytes(text), recipients, sealed); !done) {
    return unexpected(StoreError::invalid_ciphertext(std::string(done.error().message())));
  }
  return sealed;
}

Result<bool, StoreError> remove_at(const VaultStore& store, std::string_view path) {
  std::string_view relative = TRY(path_beneath_root(store, path));
  return remove_vault_file_at(store.root_fd(), relative, path, store.ops());
}

}  // namespace

Result<SecretBytes, StoreError> encrypt_entry(std::string_view name, const Entry& entry,
                                              std::span<const crypto::Recipient> recipients) {
  TRY(check_entry_data_limits(entry));
  SecretBytes text = serialize_entry(entry);
  TRY(validate_entry_data(as_text(text.span()), name, nullptr));
  SecretBytes ciphertext = TRY(seal(as_text(text.span()), recipients));
  // Larger files could never be read back.
  if (ciphertext.size() > kEntryFileLimit) return unexpected(StoreError::resource_limit());
  return ciphertext;
}

Result<void, StoreError> ensure_data_safety(const VaultStore& store) {
  if (TRY(marker_valid_at_root(store.root_fd(), store.root(), store.ops()))) return {};
  return run_data_safety_gate(store.root(), store.ops());
}

Result<UniqueFd, StoreError> open_parent_dir_creating(const VaultStore& store,
                                                      std::string_view path) {
  std::string_view relative = TRY(path_beneath_root(store, path));
  TRY(validate_relative_vault_path(relative));
  return open_dir_beneath(store.root_fd(), parent_directory(relative), path, true, store.ops());
}

Result<bool, StoreError> remove_store_file(const VaultStore& store, std::string_view path) {
  return remove_at(store, path);
}

Result<Entry, StoreError> EntryBatch::load(std::string_view name, SharedReadBudget& budget) const {
  if (auto held = index_.find(name); held != index_.end()) return pending_[held->second].entry;
  return load_entry(store_, name, identity_, budget);
}

Result<void, StoreError> EntryBatch::write(std::string_view name, const Entry& entry,
                                           std::string_view now,
                                           const std::optional<WriteRecord>& record) {
  TRY(validate_entry_name(name));
  if (!recipients_) recipients_ = TRY(collect_vault_recipients(store_, identity_));
  auto prepared =
      prepare_entry_for_write(entry, now, name, store_.config().pseudonymize_paths, record);
  if (!prepared) return unexpected(StoreError::invalid_entry(std::string(name), prepared.error()));
  SecretBytes ciphertext = TRY(encrypt_entry(name, *prepared, *recipients_));
  std::string path = TRY(compute_entry_storage_path(store_, name, identity_));
  if (auto held = index_.find(name); held != index_.end()) {
    Pending& pending = pending_[held->second];
    pending.entry = std::move(*prepared);
    pending.ciphertext = std::move(ciphertext);
    return {};
  }
  index_.emplace(std::string(name), pending_.size());
  pending_.push_back(
      Pending{std::string(name), std::move(path), std::move(*prepared), std::move(ciphertext)});
  return {};
}

void EntryBatch::read_manifest_ahead() {
  if (manifest_ahead_.valid() || flushed_) return;
  try {
    manifest_ahead_ = std::async(std::launch::async, [&store = store_, &identity = identity_] {
      return read_manifest_for_update(store, identity);
    });
  } catch (const std::system_error&) {
    // No thread to spare: flush reads it.
  }
}

Result<void, StoreError> EntryBatch::flush() {
  if (flushed_ || pending_.empty()) return {};
  flushed_ = true;
  TRY(ensure_data_safety(store_));
  // Entries share few directories: each is opened (and made) once.
  std::map<std::string, UniqueFd, std::less<>> dirs;
  std::vector<int> dir_of;
  dir_of.reserve(pending_.size());
  for (const Pending& pending : pending_) {
    std::string parent = parent_directory(pending.path);
    auto known = dirs.find(parent);
    if (known == dirs.end()) {
      known = dirs.emplace(parent, TRY(open_parent_dir_creating(store_, pending.path))).first;
    }
    dir_of.push_back(known->second.get());
  }
  remove_stale_temporary_files(store_.root_fd(), store_.ops());
  for (const auto& [parent, dir] : dirs) remove_stale_temporary_files(dir.get(), store_.ops());

  std::vector<ManifestChange> changes;
  changes.reserve(pending_.size());
  for (const Pending& pending : pending_)
    changes.push_back({pending.name, pending.ciphertext.span()});
  // The entry files are written and synced beside their targets while the manifest update is
  // staged, so neither waits for the other's disk; none replaces its target before the staged
  // manifest is durable.
  std::vector<std::optional<PreparedFile>> prepared(pending_.size());
  Result<StagedManifest, StoreError> staged = StagedManifest{};
  auto files_ready = prepare_files(dir_of, prepared, [&] {
    ManifestForUpdate read;
    if (manifest_ahead_.valid()) read = manifest_ahead_.get();
    staged = stage_manifest_update(store_, changes, identity_, *services_.clock, std::move(read));
  });
  if (!staged) return unexpected(std::move(staged).error());
  if (!files_ready) {
    if (staged->staged) discard_staged_manifest(store_);
    return files_ready;
  }
  if (auto replaced = publish_files(dir_of, prepared); !replaced) {
    bool any = std::ranges::any_of(replaced_, [](std::uint8_t done) { return done != 0; });
    if (staged->staged && !any) discard_staged_manifest(store_);
    // Best effort: a staged manifest left here is settled by the next open.
    if (staged->staged && any) (void)settle_staged_manifest(store_, identity_);
    return replaced;
  }
  if (staged->staged) return commit_staged_manifest(store_);
  if (staged->unreadable) {
    report_unreadable_manifest(store_, *staged->unreadable, "saved", services_);
  }
  return {};
}

// Runs alongside on this thread while helper threads (several for a large batch) prepare the
// files, then helps with what is left. After a failure no further file is started; the failure
// of the earliest file is returned once all work is done.
Result<void, StoreError> EntryBatch::prepare_files(const std::vector<int>& dir_of,
                                                   std::vector<std::optional<PreparedFile>>& out,
                                                   const std::function<void()>& alongside) {
  constexpr std::size_t kFilesPerThread = 32;
  constexpr std::size_t kWriteThreads = 8;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex failure_mutex;
  std::size_t failed_at = pending_.size();
  std::optional<StoreError> failure;
  auto prepare = [&] {
    for (std::size_t i = next++; i < pending_.size() && !failed.load(); i = next++) {
      const Pending& pending = pending_[i];
      auto file =
          prepare_store_file(pending.path, pending.ciphertext.span(), dir_of[i], store_.ops());
      if (file) {
        out[i].emplace(std::move(*file));
        continue;
      }
      std::lock_guard lock(failure_mutex);
      failed = true;
      if (i < failed_at) {
        failed_at = i;
        failure = std::move(file).error();
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    std::size_t threads = std::min(kWriteThreads, pending_.size() / kFilesPerThread + 1);
    try {
      for (std::size_t t = 0; t < threads; ++t) helpers.emplace_back(prepare);
    } catch (const std::system_error&) {
      // Fewer threads; this one prepares the rest.
    }
    alongside();
    prepare();
  }
  if (failure) return unexpected(std::move(*failure));
  return {};
}

// Each file replaces its target in the order the names were first written, and each directory
// is synced once after its renames. A failure stops the renames; the directories of the files
// already replaced are still synced, and a failed sync does not undo a replacement.
Result<void, StoreError> EntryBatch::publish_files(
    const std::vector<int>& dir_of, std::vector<std::optional<PreparedFile>>& files) {
  replaced_.assign(pending_.size(), 0);
  std::vector<int> touched;
  Result<void, StoreError> published;
  for (std::size_t i = 0; i < files.size(); ++i) {
    published = publish_prepared_file(*files[i]);
    if (!published) break;
    replaced_[i] = 1;
    if (std::ranges::find(touched, dir_of[i]) == touched.end()) touched.push_back(dir_of[i]);
  }
  for (int dir : touched) (void)sync_retrying(dir, store_.ops());
  return published;
}

bool EntryBatch::stored(std::string_view name) const {
  auto held = index_.find(name);
  return held != index_.end() && held->second < replaced_.size() && replaced_[held->second] != 0;
}

std::vector<std::string> EntryBatch::stored_files() const {
  std::vector<std::string> files;
  for (std::size_t i = 0; i < replaced_.size(); ++i) {
    if (replaced_[i] == 0) continue;
    if (auto relative = path_beneath_root(store_, pending_[i].path)) files.emplace_back(*relative);
  }
  return files;
}

Result<void, StoreError> write_entry(const VaultStore& store, std::string_view name,
                                     const Entry& entry, const crypto::IdentityList& identity,
                                     std::string_view now, const std::optional<WriteRecord>& record,
                                     const WriteServices& services) {
  EntryBatch batch(store, identity, services);
  TRY(batch.write(name, entry, now, record));
  return batch.flush();
}

Result<void, StoreError> create_entry(const VaultStore& store, std::string_view name,
                                      const Entry& entry, const crypto::IdentityList& identity,
                                      const WriteServices& services) {
  TRY(validate_entry_name(name));
  const bool pseudonymize = store.config().pseudonymize_paths;
  std::string path = TRY(compute_entry_storage_path(store, name, identity));
  std::string now = TRY(store_now_rfc3339(store.root(), *services.clock));
  auto prepared = prepare_entry_for_write(entry, now, name, pseudonymize, std::nullopt);
  if (!prepared) return unexpected(StoreError::invalid_entry(std::string(name), prepared.error()));
  prepared->classification = raise_entry_classification(*prepared);

  TRY(check_entry_data_limits(*prepared));
  SecretBytes text = serialize_entry(*prepared);
  if (text.size() > kMaxEntryTextBytes) {
    return unexpected(StoreError::file_too_large(path, kMaxEntryTextBytes));
  }
  TRY(validate_entry_data(as_text(text.span()), name, nullptr));
  std::vector<crypto::Recipient> recipients = TRY(collect_vault_recipients(store, identity));
  SecretBytes ciphertext = TRY(seal(as_text(text.span()), recipients));
  text = SecretBytes();
  if (ciphertext.size() > kEntryFileLimit) {
    return unexpected(StoreError::file_too_large(path, kEntryFileLimit));
  }

  TRY(ensure_data_safety(store));
  std::string entries_display = join_vault_path(store.root(), "entries");
  UniqueFd entries =
      TRY(open_dir_beneath(store.root_fd(), "entries", entries_display, false, store.ops()));
  UniqueFd dir = TRY(open_parent_dir_creating(store, path));
  if (TRY(stat_regular_file_at(dir.get(), path, store.ops()))) {
    return unexpected(
        StoreError::invalid_config("entry replacement is not part of the new-entry slice"));
  }
  return change_with_manifest(
      store, {name, ciphertext.span()}, identity, dir.get(), "saved", services,
      [&] { return create_entry_file(path, ciphertext.span(), dir.get(), store.ops()); });
}

Result<void, StoreError> remove_entry(const VaultStore& store, std::string_view name,
                                      const crypto::IdentityList* identity,
                                      const WriteServices& services) {
  TRY(validate_entry_name(name));
  TRY(ensure_data_safety(store));
  std::string path = identity != nullptr
                         ? TRY(compute_entry_storage_path(store, name, *identity))
                         : join_vault_path(store.root(), "entries/" + std::string(name) + ".age");
  auto remove = [&]() -> Result<void, StoreError> {
    bool removed = TRY(remove_at(store, path));
    if (!removed && legacy_location_allowed(name)) {
      removed = TRY(remove_at(store, join_vault_path(store.root(), std::string(name) + ".age")));
    }
    if (!removed) return unexpected(StoreError::entry_not_found(std::string(name)));
    return {};
  };
  if (identity == nullptr) return remove();
  return change_with_manifest(store, {name, std::nullopt}, *identity, -1, "removed", services,
                              remove);
}

Result<bool, StoreError> entry_exists(const VaultStore& store, std::string_view name,
                                      const crypto::IdentityList& identity) {
  std::string path = TRY(compute_entry_storage_path(store, name, identity));
  return entry_file_exists(store, path);
}

}  // namespace quillbox::store
