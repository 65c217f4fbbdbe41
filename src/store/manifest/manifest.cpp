#include "store/manifest/manifest.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <set>

#include "crypto/age/age_file.hpp"
#include "store/entries/entry_names.hpp"
#include "store/entries/entry_read.hpp"
#include "store/identity/recipients.hpp"
#include "store/manifest/manifest_splice.hpp"
#include "store/manifest/manifest_verify.hpp"
#include "store/store_clock.hpp"
#include "store/vault/atomic_write.hpp"
#include "store/vault/read_admission.hpp"
#include "store/vault/vault_files.hpp"
#include "store/vault/vault_lock.hpp"
#include "store/vault/vault_store.hpp"

namespace quillbox::store {
namespace {

std::string manifest_path(const VaultStore& store) {
  return join_vault_path(store.root(), kManifestFileName);
}

std::string staged_path(const VaultStore& store) {
  return join_vault_path(store.root(), kStagedManifestFileName);
}

// Two buffers carry an update, so that it faults in no more fresh memory than the read did: the
// stored file's bytes, then the next text; the stored text, then the next sealed file, with this
// much room for a file that grows.
constexpr std::size_t kManifestGrowthRoom = 65536;

// Reads the sealed file `name` into file and opens it into plaintext, which is given room for
// `room` bytes more than the file holds, so that a caller can seal the next text into it.
Result<void, StoreError> open_sealed_manifest(const VaultStore& store, std::string_view name,
                                              const crypto::IdentityList& identity,
                                              SecretBytes& file, SecretBytes& plaintext,
                                              std::size_t room = 0) {
  ReadAdmission::Ticket admitted = TRY(enter_read_admission());
  file = TRY(read_root_file(store, name));
  plaintext.reserve(file.size() + room);
  auto opened =
      crypto::decrypt_age_into(file.span(), identity, plaintext, crypto::kEntryPlaintextLimit);
  if (!opened) {
    if (opened.error().kind() == crypto::CryptoErrorKind::kSizeLimit) {
      return unexpected(StoreError::resource_limit());
    }
    return unexpected(StoreError::undecryptable_file(join_vault_path(store.root(), name),
                                                     std::string(opened.error().message())));
  }
  return {};
}

Result<SecretBytes, StoreError> decrypt_sealed_manifest(const VaultStore& store,
                                                        std::string_view name,
                                                        const crypto::IdentityList& identity) {
  SecretBytes file;
  SecretBytes plaintext;
  TRY(open_sealed_manifest(store, name, identity, file, plaintext));
  return plaintext;
}

Result<Manifest, StoreError> parse_sealed_manifest(const VaultStore& store, std::string_view name,
                                                   const SecretBytes& plaintext) {
  auto manifest = parse_manifest_json(as_text(plaintext.span()));
  if (!manifest) {
    return unexpected(
        StoreError::unreadable_file(join_vault_path(store.root(), name), manifest.error().text()));
  }
  return std::move(*manifest);
}

Result<Manifest, StoreError> read_sealed_manifest(const VaultStore& store, std::string_view name,
                                                  const crypto::IdentityList& identity) {
  SecretBytes plaintext = TRY(decrypt_sealed_manifest(store, name, identity));
  return parse_sealed_manifest(store, name, plaintext);
}

// The manifest's text sealed to the vault's recipients into out (Bytes, or a SecretBytes whose
// storage is reused).
template <class Buffer>
Result<void, StoreError> seal_manifest_text(const VaultStore& store, ByteView plaintext,
                                            const crypto::IdentityList& identity, Buffer& out) {
  std::vector<crypto::Recipient> recipients = TRY(collect_vault_recipients(store, identity));
  if (auto sealed = crypto::encrypt_to_recipients_into(plaintext, recipients, out); !sealed) {
    return unexpected(StoreError::invalid_ciphertext(std::string(sealed.error().message())));
  }
  if (out.size() > kManifestFileLimit) {
    return unexpected(StoreError::file_too_large(manifest_path(store), kManifestFileLimit));
  }
  return {};
}

ManifestEdits manifest_edits(std::span<const ManifestChange> changes, const std::string& now) {
  ManifestEdits edits;
  for (const ManifestChange& change : changes) {
    std::optional<ManifestEntry> entry;
    if (change.record) {
      entry = ManifestEntry{hash_sha256_hex(*change.record), change.record->size(), now};
    }
    edits.insert_or_assign(std::string(change.name), std::move(entry));
  }
  return edits;
}

void apply_edits(Manifest& manifest, ManifestEdits edits) {
  for (auto& [name, entry] : edits) {
    if (entry) {
      manifest.entries.insert_or_assign(name, std::move(*entry));
    } else if (auto it = manifest.entries.find(name); it != manifest.entries.end()) {
      manifest.entries.erase(it);
    }
  }
}

Result<void, StoreError> discard_staged(const VaultStore& store) {
  TRY(remove_vault_file_at(store.root_fd(), kStagedManifestFileName, staged_path(store),
                           store.ops()));
  return {};
}

// Whether the entry file of the name holds the recorded bytes; no record: no file.
Result<bool, StoreError> file_matches(const VaultStore& store, std::string_view name,
                                      const ManifestEntry* record,
                                      const crypto::IdentityList& identity,
                                      SharedReadBudget& budget) {
  std::string path = TRY(compute_entry_storage_path(store, name, identity));
  std::string relative(TRY(path_beneath_root(store, path)));
  auto digest = digest_vault_file(store, relative, budget);
  if (!digest) {
    const StoreError& error = digest.error();
    if (error.kind != StoreErrorKind::kReadFailed || error.io.os_code != ENOENT) {
      return unexpected(std::move(digest).error());
    }
    return record == nullptr;
  }
  return record != nullptr && digest->sha256 == record->sha256;
}

// What became of the change a staged manifest was made for, judged by the names where it and the
// stored manifest differ: every file as staged (it happened), or every file as stored (it did
// not), or, for a batch stopped between its files, each one or the other; merged then records
// each file as it is. A file that is neither, or a staged manifest that is not the stored one's
// successor, counts as not happened.
struct StagedVerdict {
  enum class Kind : std::uint8_t { kHappened, kNotHappened, kPartly };
  Kind kind = Kind::kNotHappened;
  Manifest merged;
};

Result<StagedVerdict, StoreError> judge_staged_change(const VaultStore& store,
                                                      const Manifest& staged,
                                                      const crypto::IdentityList& identity) {
  using Kind = StagedVerdict::Kind;
  auto stored = read_manifest(store, identity);
  if (!stored && !is_manifest_missing(stored.error())) return StagedVerdict{};
  Manifest base = stored ? std::move(*stored) : Manifest{};
  if (staged.generation != base.generation + 1) return StagedVerdict{};
  SharedReadBudget budget;
  auto differs = [](const ManifestEntry* a, const ManifestEntry* b) {
    return (a == nullptr) != (b == nullptr) || (a != nullptr && a->sha256 != b->sha256);
  };
  auto find = [](const Manifest& m, const std::string& name) -> const ManifestEntry* {
    auto it = m.entries.find(name);
    return it == m.entries.end() ? nullptr : &it->second;
  };
  std::set<std::string, std::less<>> names;
  for (const auto& [name, entry] : staged.entries) names.insert(name);
  for (const auto& [name, entry] : base.entries) names.insert(name);
  std::vector<const std::string*> as_staged;
  std::size_t as_stored = 0;
  for (const std::string& name : names) {
    const ManifestEntry* next = find(staged, name);
    const ManifestEntry* prev = find(base, name);
    if (!differs(next, prev)) continue;
    if (TRY(file_matches(store, name, next, identity, budget))) {
      as_staged.push_back(&name);
    } else if (TRY(file_matches(store, name, prev, identity, budget))) {
      ++as_stored;
    } else {
      return StagedVerdict{};
    }
  }
  if (as_stored == 0) return StagedVerdict{Kind::kHappened, {}};
  if (as_staged.empty()) return StagedVerdict{};
  Manifest merged = std::move(base);
  if (!stored) merged.created = staged.created;
  merged.generation = staged.generation;
  for (const std::string* name : as_staged) {
    if (const ManifestEntry* next = find(staged, *name)) {
      merged.entries.insert_or_assign(*name, *next);
    } else {
      merged.entries.erase(*name);
    }
  }
  return StagedVerdict{Kind::kPartly, std::move(merged)};
}

// A manifest that has not been written yet: created now, updated at the zero time.
Result<Manifest, StoreError> fresh_manifest(const VaultStore& store, std::uint64_t generation,
                                            const SessionClock& clock) {
  Manifest m;
  m.created = TRY(store_now_rfc3339(manifest_path(store), clock));
  m.updated = std::string(kGoZeroTime);
  m.version = 1;
  m.generation = generation;
  return m;
}

Result<std::string, StoreError> file_time(std::string_view path, const struct stat& status) {
  if (status.st_mtim.tv_nsec < 0 || status.st_mtim.tv_nsec > 999999999) {
    return unexpected(
        StoreError::read_failed(std::string(path), IoError::with_message("invalid timestamp")));
  }
  WallTime time{static_cast<std::int64_t>(status.st_mtim.tv_sec),
                static_cast<std::uint32_t>(status.st_mtim.tv_nsec)};
  return format_system_time_rfc3339(path, time);
}

// One pseudonymized file: its digest and size, and the logical name it holds, which must be
// the name it is stored under.
Result<std::pair<std::string, ManifestEntry>, StoreError> rebuild_pseudonymized_item(
    const VaultStore& store, const EntryLocation& file, const crypto::IdentityList& identity,
    SharedReadBudget& budget) {
  ReadAdmission::Ticket admitted = TRY(enter_read_admission());
  UniqueFd fd = TRY(open_vault_file_at(store.root_fd(), file.relative, file.path, store.ops()));
  BoundedRead read =
      TRY(read_fd_bounded(std::move(fd), file.path, kEntryFileLimit, &budget, store.ops()));
  ManifestEntry item;
  item.sha256 = hash_sha256_hex(read.bytes.span());
  item.size = read.bytes.size();
  item.mtime = TRY(file_time(file.path, read.status));
  Entry entry = TRY(decrypt_entry(file, identity, budget, std::move(read.bytes)));
  std::string home = TRY(entry_storage_relative(entry.path, true, identity));
  if (!same_relative_path(home, file.relative)) {
    return unexpected(
        StoreError::invalid_config("pseudonymized entry does not match its logical name"));
  }
  return std::pair{std::move(entry.path), std::move(item)};
}

Result<std::pair<std::string, ManifestEntry>, StoreError> rebuild_plain_item(
    const VaultStore& store, const EntryLocation& file, SharedReadBudget& budget) {
  FileDigest digest = TRY(digest_vault_file(store, file.relative, budget));
  ManifestEntry item{std::move(digest.sha256), digest.size,
                     TRY(file_time(file.path, digest.status))};
  return std::pair{file.name, std::move(item)};
}

}  // namespace

bool is_manifest_missing(const StoreError& error) {
  return error.kind == StoreErrorKind::kReadFailed && error.io.os_code == ENOENT;
}

Result<Manifest, StoreError> read_manifest(const VaultStore& store,
                                           const crypto::IdentityList& identity) {
  return read_sealed_manifest(store, kManifestFileName, identity);
}

Result<SealedManifest, StoreError> seal_manifest(const VaultStore& store, const Manifest& manifest,
                                                 const crypto::IdentityList& identity,
                                                 const SessionClock& clock) {
  if (manifest.entries.size() > kManifestEntryLimit) {
    return unexpected(StoreError::invalid_config(std::string(kManifestEntryLimitText)));
  }
  SealedManifest sealed{manifest, {}};
  if (sealed.manifest.version == 0) sealed.manifest.version = 1;
  sealed.manifest.updated = TRY(store_now_rfc3339(manifest_path(store), clock));
  TRY(seal_manifest_text(store, serialize_manifest_json(sealed.manifest).span(), identity,
                         sealed.ciphertext));
  return sealed;
}

Result<Manifest, StoreError> write_manifest(const VaultStore& store, const Manifest& manifest,
                                            const crypto::IdentityList& identity,
                                            const SessionClock& clock) {
  SealedManifest sealed = TRY(seal_manifest(store, manifest, identity, clock));
  TRY(write_store_file_atomic(manifest_path(store), sealed.ciphertext, store.root_fd(), false,
                              store.ops()));
  return std::move(sealed.manifest);
}

Result<StagedManifest, StoreError> stage_manifest_update(const VaultStore& store,
                                                         const ManifestChange& change,
                                                         const crypto::IdentityList& identity,
                                                         const SessionClock& clock) {
  return stage_manifest_update(store, std::span(&change, 1), identity, clock);
}

ManifestForUpdate read_manifest_for_update(const VaultStore& store,
                                           const crypto::IdentityList& identity) {
  ManifestForUpdate read;
  auto left =
      require_vault_file(store.root_fd(), kStagedManifestFileName, staged_path(store), store.ops());
  // A staged update left behind is settled by the update before it reads.
  if (!left || *left) return read;
  read.opened = open_sealed_manifest(store, kManifestFileName, identity, read.file, read.text,
                                     kManifestGrowthRoom);
  read.read = true;
  return read;
}

Result<StagedManifest, StoreError> stage_manifest_update(const VaultStore& store,
                                                         std::span<const ManifestChange> changes,
                                                         const crypto::IdentityList& identity,
                                                         const SessionClock& clock) {
  return stage_manifest_update(store, changes, identity, clock, ManifestForUpdate{});
}

Result<StagedManifest, StoreError> stage_manifest_update(const VaultStore& store,
                                                         std::span<const ManifestChange> changes,
                                                         const crypto::IdentityList& identity,
                                                         const SessionClock& clock,
                                                         ManifestForUpdate read) {
  if (!read.read) {
    TRY(settle_staged_manifest(store, identity));
    read.opened = open_sealed_manifest(store, kManifestFileName, identity, read.file, read.text,
                                       kManifestGrowthRoom);
  }
  SecretBytes& file = read.file;
  SecretBytes& text = read.text;
  Result<void, StoreError>& opened = read.opened;
  if (!opened && !is_manifest_missing(opened.error())) {
    return StagedManifest{false, std::move(opened).error()};
  }
  const bool stored = opened.has_value();
  bool writes =
      std::ranges::any_of(changes, [](const ManifestChange& c) { return c.record.has_value(); });
  if (!stored && !writes) return StagedManifest{};  // removals never create one
  std::optional<Manifest> fresh;
  if (!stored) fresh = TRY(fresh_manifest(store, 0, clock));
  std::string now;
  if (writes) now = TRY(store_now_rfc3339(manifest_path(store), clock));
  ManifestEdits edits = manifest_edits(changes, now);
  std::string updated = TRY(store_now_rfc3339(manifest_path(store), clock));

  // The stored text in the writer's own form is changed where the edits fall; any other is read
  // whole and written anew.
  std::optional<SecretBytes> next;
  if (stored) {
    if (auto spliced =
            splice_manifest_json(as_text(text.span()), edits, updated, std::move(file))) {
      if (spliced->entries > kManifestEntryLimit) {
        return unexpected(StoreError::invalid_config(std::string(kManifestEntryLimitText)));
      }
      next = std::move(spliced->text);
    }
  }
  if (!next) {
    Manifest manifest;
    if (stored) {
      auto parsed = parse_sealed_manifest(store, kManifestFileName, text);
      if (!parsed) return StagedManifest{false, std::move(parsed).error()};
      manifest = std::move(*parsed);
    } else {
      manifest = std::move(*fresh);
    }
    apply_edits(manifest, std::move(edits));
    ++manifest.generation;
    if (manifest.entries.size() > kManifestEntryLimit) {
      return unexpected(StoreError::invalid_config(std::string(kManifestEntryLimitText)));
    }
    if (manifest.version == 0) manifest.version = 1;
    manifest.updated = std::move(updated);
    next = serialize_manifest_json(manifest);
  }
  // Sealing writes over the stored text (a shorter file wipes the rest of it).
  TRY(seal_manifest_text(store, next->span(), identity, text));
  TRY(write_store_file_atomic(staged_path(store), text.span(), store.root_fd(), false,
                              store.ops()));
  return StagedManifest{true, std::nullopt};
}

Result<void, StoreError> commit_staged_manifest(const VaultStore& store) {
  // The root is not synced after this rename: the staged file is durable, and so is every entry
  // file it records, so a crash that undoes the rename leaves the staged file beside its
  // predecessor, which the next settling commits again. The next staging syncs the root anyway.
  auto renamed = store.ops().renameat(store.root_fd(), std::string(kStagedManifestFileName),
                                      store.root_fd(), std::string(kManifestFileName));
  if (!renamed) {
    return unexpected(
        StoreError::write_failed(manifest_path(store), IoError::from(renamed.error())));
  }
  return {};
}

void discard_staged_manifest(const VaultStore& store) {
  (void)discard_staged(store);  // a leftover is settled before the next update
}

Result<void, StoreError> settle_staged_manifest(const VaultStore& store,
                                                const crypto::IdentityList& identity) {
  if (!TRY(require_vault_file(store.root_fd(), kStagedManifestFileName, staged_path(store),
                              store.ops()))) {
    return {};
  }
  auto staged = read_sealed_manifest(store, kStagedManifestFileName, identity);
  if (!staged) return discard_staged(store);
  StagedVerdict verdict = TRY(judge_staged_change(store, *staged, identity));
  switch (verdict.kind) {
    case StagedVerdict::Kind::kHappened:
      return commit_staged_manifest(store);
    case StagedVerdict::Kind::kPartly:
      TRY(write_manifest(store, verdict.merged, identity));
      break;
    case StagedVerdict::Kind::kNotHappened:
      break;
  }
  return discard_staged(store);
}

Result<void, StoreError> settle_staged_manifest_locked(const VaultStore& store,
                                                       const crypto::IdentityList& identity) {
  if (!TRY(require_vault_file(store.root_fd(), kStagedManifestFileName, staged_path(store),
                              store.ops()))) {
    return {};
  }
  return with_vault_lock(store, [&] { return settle_staged_manifest(store, identity); });
}

Result<Manifest, StoreError> rebuild_manifest(const VaultStore& store,
                                              const crypto::IdentityList& identity,
                                              SharedReadBudget& budget, bool pseudonymized,
                                              const SessionClock& clock) {
  Manifest manifest = TRY(fresh_manifest(store, 1, clock));
  for (const EntryLocation& file : TRY(list_entry_files(store))) {
    if (!file.in_entries) continue;
    auto item = pseudonymized ? TRY(rebuild_pseudonymized_item(store, file, identity, budget))
                              : TRY(rebuild_plain_item(store, file, budget));
    manifest.entries.insert_or_assign(std::move(item.first), std::move(item.second));
  }
  Manifest written = TRY(write_manifest(store, manifest, identity, clock));
  // The rebuilt list supersedes an update staged before it.
  TRY(discard_staged(store));
  return written;
}

Result<Manifest, StoreError> lock_vault_for_verify(const VaultStore& store,
                                                   const crypto::IdentityList& identity,
                                                   const SessionClock& clock) {
  return with_vault_lock(store, [&]() -> Result<Manifest, StoreError> {
    SharedReadBudget budget;
    return rebuild_manifest(store, identity, budget, store.config().pseudonymize_paths, clock);
  });
}

void rebuild_manifest_locked(const VaultStore& store, const crypto::IdentityList& identity,
                             const SessionClock& clock) {
  auto rebuilt = with_vault_lock(store, [&]() -> Result<Manifest, StoreError> {
    SharedReadBudget budget;
    return rebuild_manifest(store, identity, budget, false, clock);
  });
  (void)rebuilt;  // best effort: the next open tries again
}

std::vector<std::string> manifest_storage_paths(const VaultStore& store, const Manifest& manifest,
                                                const crypto::IdentityList& identity) {
  std::vector<std::string> paths;
  for (const auto& [name, entry] : manifest.entries) {
    if (auto path = compute_entry_storage_path(store, name, identity)) {
      paths.push_back(std::move(*path));
    }
  }
  return paths;
}

void ensure_manifest_current(const VaultStore& store, const crypto::IdentityList& identity,
                             const SessionClock& clock) {
  if (store.config().pseudonymize_paths) return;
  auto present =
      require_vault_file(store.root_fd(), kManifestFileName, manifest_path(store), store.ops());
  if (present && !*present) return rebuild_manifest_locked(store, identity, clock);
  auto manifest = read_manifest(store, identity);
  if (!manifest) return;

  constexpr std::uint64_t kSignedMax = std::numeric_limits<std::int64_t>::max();
  std::uint64_t configured = std::min(store.config().manifest_generation, kSignedMax);
  if (configured != 0 &&
      static_cast<std::int64_t>(manifest->generation) < static_cast<std::int64_t>(configured)) {
    return rebuild_manifest_locked(store, identity, clock);
  }

  std::set<std::string, std::less<>> listed;
  for (const auto& [name, entry] : manifest->entries) {
    if (auto relative = entry_storage_relative(name, false, identity)) {
      listed.insert(std::move(*relative));
    }
  }
  auto files = list_entry_files(store);
  if (!files) return;
  for (const EntryLocation& file : *files) {
    if (file.in_entries && !listed.contains(file.relative)) {
      return rebuild_manifest_locked(store, identity, clock);
    }
  }
}

}  // namespace quillbox::store
