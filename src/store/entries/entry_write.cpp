#include "store/entries/entry_write.hpp"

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

SecretBytes wiped_copy(Bytes& bytes) {
  SecretBytes out(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
  secure_wipe(bytes.data(), bytes.capacity());
  bytes.clear();
  return out;
}

Result<SecretBytes, StoreError> seal(std::string_view text,
                                     std::span<const crypto::Recipient> recipients) {
  auto sealed = crypto::encrypt_to_recipients(as_bytes(text), recipients);
  if (!sealed) {
    return unexpected(StoreError::invalid_ciphertext(std::string(sealed.error().message())));
  }
  return wiped_copy(*sealed);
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

Result<void, StoreError> write_entry(const VaultStore& store, std::string_view name,
                                     const Entry& entry, const crypto::IdentityList& identity,
                                     std::string_view now, const std::optional<WriteRecord>& record,
                                     const WriteServices& services) {
  TRY(validate_entry_name(name));
  std::vector<crypto::Recipient> recipients = TRY(collect_vault_recipients(store, identity));
  auto prepared =
      prepare_entry_for_write(entry, now, name, store.config().pseudonymize_paths, record);
  if (!prepared) return unexpected(StoreError::invalid_entry(std::string(name), prepared.error()));
  SecretBytes ciphertext = TRY(encrypt_entry(name, *prepared, recipients));
  std::string path = TRY(compute_entry_storage_path(store, name, identity));
  TRY(ensure_data_safety(store));
  UniqueFd dir = TRY(open_parent_dir_creating(store, path));
  return change_with_manifest(
      store, {name, ciphertext.span()}, identity, dir.get(), "saved", services, [&] {
        return write_store_file_atomic(path, ciphertext.span(), dir.get(), true, store.ops());
      });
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
