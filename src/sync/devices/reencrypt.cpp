#include "sync/devices/reencrypt.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "base/file_write_gate.hpp"
#include "base/files.hpp"
#include "base/gcc_false_positives.hpp"
#include "base/secret.hpp"
#include "base/utf8.hpp"
#include "crypto/age/age_file.hpp"
#include "store/identity/journal_recovery.hpp"
#include "store/identity/reencrypt_journal.hpp"
#include "store/manifest/manifest.hpp"
#include "store/store_clock.hpp"
#include "store/vault/atomic_write.hpp"
#include "store/vault/vault_files.hpp"
#include "store/vault/vault_lock.hpp"
#include "store/vault/vault_open.hpp"
#include "sync/devices/reencrypt_journal_writer.hpp"

namespace quillbox::sync {
namespace {

using store::Journal;
using store::JournalEntry;
using store::VaultStore;

constexpr std::string_view kEntriesDir = "entries";
constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

struct ManifestSnapshot {
  SecretBytes bytes;
  struct stat status {};
};

std::string display_of(const VaultStore& store, std::string_view relative) {
  return store::join_vault_path(store.root(), relative);
}

std::string join_relative(std::string_view prefix, std::string_view name) {
  return prefix.empty() ? std::string(name) : std::string(prefix) + "/" + std::string(name);
}

std::string io_text(Errno e) { return IoError::from(e).text(); }

// "read {}: {}", or "file not found: {}" when the file went away meanwhile.
std::string read_failure(std::string_view display, const store::StoreError& error) {
  if (error.kind == store::StoreErrorKind::kReadFailed && error.io.os_code == ENOENT) {
    return "file not found: " + std::string(display);
  }
  return "read " + std::string(display) + ": " + error.display();
}

// The extension Rust's Path gives: the text after the last "." unless that is the first byte.
bool has_age_extension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "age";
}

// Nanoseconds since the epoch as one decimal number, as the staged names carry it. The
// seconds' digits followed by nine digits of nanoseconds: no overflow at any time.
std::string nanos_text(WallTime now) {
  if (now.seconds == 0) return std::to_string(now.nanos);
  std::string nanos = std::to_string(now.nanos);
  return std::to_string(now.seconds) + std::string(9 - nanos.size(), '0') + nanos;
}

Result<void, std::string> apply_times_and_mode(int fd, const struct timespec& access,
                                               const struct timespec& modification, mode_t mode,
                                               FileOps& ops) {
  const struct timespec times[2] = {access, modification};
  auto timed = ops.futimens(fd, times);
  if (!timed) return unexpected(io_text(timed.error()));
  auto moded = ops.fchmod(fd, mode & 07777);
  if (!moded) return unexpected(io_text(moded.error()));
  return {};
}

class EntryWalk {
 public:
  EntryWalk(const VaultStore& store, const crypto::IdentityList& identities,
            std::span<const crypto::Recipient> recipients)
      : store_(store), identities_(identities), recipients_(recipients) {}

  // Walks the directory behind fd, which the listing takes over.
  Result<void, std::string> walk(UniqueFd fd, const std::string& prefix) {
    FileOps& ops = store_.ops();
    std::string display = display_of(store_, prefix);
    int dir_fd = fd.get();
    auto stream = ops.fdopendir(dir_fd);
    if (!stream) return unexpected("read dir " + display + ": " + io_text(stream.error()));
    (void)fd.release();
    UniqueDir dir(*stream, ops);
    std::vector<DirEntry> names;
    while (true) {
      auto next = ops.readdir(dir.get());
      if (!next) return unexpected("read dir " + display + ": " + io_text(next.error()));
      if (!*next) break;
      if ((*next)->name != "." && (*next)->name != "..") names.push_back(std::move(**next));
    }
    std::sort(names.begin(), names.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    for (const DirEntry& entry : names) TRY(visit(dir_fd, prefix, entry));
    return {};
  }

  std::vector<ReencryptedFile> files;

 private:
  Result<void, std::string> visit(int dir_fd, const std::string& prefix, const DirEntry& entry) {
    FileOps& ops = store_.ops();
    std::string relative = join_relative(prefix, entry.name);
    std::string display = display_of(store_, relative);
    unsigned char type = entry.type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      auto status = ops.fstatat(dir_fd, entry.name, st, AT_SYMLINK_NOFOLLOW);
      if (!status) return unexpected("stat " + display + ": " + io_text(status.error()));
      type = S_ISDIR(st.st_mode)   ? DT_DIR
             : S_ISLNK(st.st_mode) ? DT_LNK
             : S_ISREG(st.st_mode) ? DT_REG
                                   : DT_FIFO;
    }
    switch (type) {
      case DT_LNK:
        return unexpected("unsafe symlink entry " + display);
      case DT_DIR: {
        auto sub =
            ops.openat(dir_fd, entry.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
        if (!sub) return unexpected("read dir " + display + ": " + io_text(sub.error()));
        return walk(UniqueFd(*sub, ops), relative);
      }
      case DT_REG:
        if (!has_age_extension(entry.name)) return {};
        return reencrypt_file(dir_fd, entry.name, relative, display);
      default:
        return {};  // pipes, devices and sockets are no entries
    }
  }

  Result<void, std::string> reencrypt_file(int dir_fd, const std::string& name,
                                           const std::string& relative,
                                           const std::string& display) {
    FileOps& ops = store_.ops();
    auto opened = ops.openat(dir_fd, name, kReadFlags, 0);
    if (!opened) {
      if (opened.error().code == ENOENT) return unexpected("file not found: " + display);
      if (opened.error().code == ELOOP) return unexpected("unsafe symlink entry " + display);
      return unexpected("read " + display + ": " + io_text(opened.error()));
    }
    auto read = store::read_fd_bounded(UniqueFd(*opened, ops), display, store::kEntryFileLimit,
                                       nullptr, ops);
    if (!read) return unexpected(read_failure(display, read.error()));
    // The plaintext is wiped when it goes, as soon as the new ciphertext exists.
    auto plain = crypto::decrypt_age(read->bytes.span(), identities_);
    if (!plain) {
      return unexpected("re-encrypt " + display + ": " + std::string(plain.error().message()));
    }
    auto sealed = crypto::encrypt_to_recipients(plain->span(), recipients_);
    if (!sealed) {
      return unexpected("re-encrypt " + display + ": " + std::string(sealed.error().message()));
    }
    files.push_back(ReencryptedFile{relative, std::move(*sealed), read->status.st_atim,
                                    read->status.st_mtim, read->status.st_mode});
    return {};
  }

  const VaultStore& store_;
  const crypto::IdentityList& identities_;
  std::span<const crypto::Recipient> recipients_;
};

Result<std::optional<ManifestSnapshot>, std::string> take_manifest_snapshot(
    const VaultStore& store) {
  std::string display = display_of(store, store::kManifestFileName);
  struct stat st {};
  auto status = store.ops().fstatat(store.root_fd(), std::string(store::kManifestFileName), st,
                                    AT_SYMLINK_NOFOLLOW);
  if (!status) {
    if (status.error().code == ENOENT) return std::optional<ManifestSnapshot>();
    return unexpected("stat " + display + ": " + io_text(status.error()));
  }
  if (!S_ISREG(st.st_mode)) return unexpected("manifest is not a regular file: " + display);
  auto fd =
      store::open_vault_file_at(store.root_fd(), store::kManifestFileName, display, store.ops());
  if (!fd) return unexpected(read_failure(display, fd.error()));
  auto read =
      store::read_fd_bounded(std::move(*fd), display, store::kEntryFileLimit, nullptr, store.ops());
  if (!read) return unexpected(read_failure(display, read.error()));
  return std::optional<ManifestSnapshot>(ManifestSnapshot{std::move(read->bytes), read->status});
}

Result<void, std::string> restore_file_snapshot(const VaultStore& store,
                                                const ManifestSnapshot& snapshot) {
  std::string display = display_of(store, store::kManifestFileName);
  auto written = store::write_store_file_atomic(display, snapshot.bytes.span(), store.root_fd(),
                                                false, store.ops());
  if (!written) return unexpected(written.error().display());
  auto fd =
      store::open_vault_file_at(store.root_fd(), store::kManifestFileName, display, store.ops());
  if (!fd) return unexpected(fd.error().display());
  return apply_times_and_mode(fd->get(), snapshot.status.st_atim, snapshot.status.st_mtim,
                              snapshot.status.st_mode, store.ops());
}

Result<void, std::string> remove_manifest_if_present(const VaultStore& store) {
  std::string display = display_of(store, store::kManifestFileName);
  auto removed =
      store::remove_vault_file_at(store.root_fd(), store::kManifestFileName, display, store.ops());
  if (!removed) return unexpected("remove " + display + ": " + removed.error().display());
  return {};
}

// Creates the staged file new, with the original's times and mode, and makes it durable.
Result<void, std::string> write_staged_file(const VaultStore& store, std::string_view relative,
                                            const ReencryptedFile& file) {
  FileOps& ops = store.ops();
  std::string display = display_of(store, relative);
  std::size_t slash = relative.rfind('/');
  auto dir =
      store::open_dir_beneath(store.root_fd(), relative.substr(0, slash), display, false, ops);
  if (!dir) return unexpected("create staged ciphertext: " + dir.error().display());
  auto created = ops.openat(dir->get(), std::string(relative.substr(slash + 1)),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (!created) return unexpected("create staged ciphertext: " + io_text(created.error()));
  UniqueFd fd(*created, ops);
  auto written = write_all(fd.get(), file.ciphertext, ops);
  if (!written) return unexpected("write staged ciphertext: " + written.error().text());
  // After the last write, so that the times stay, and before the sync, so that they last.
  TRY(apply_times_and_mode(fd.get(), file.access_time, file.modification_time, file.mode, ops));
  auto synced = sync_retrying(fd.get(), ops);
  if (!synced) return unexpected("sync staged ciphertext: " + synced.error().text());
  auto closed = fd.close();
  if (!closed) return unexpected("write staged ciphertext: " + io_text(closed.error()));
  return {};
}

Result<store::CheckedJournalEntry, std::string> resolve_entry(const VaultStore& store,
                                                              const JournalEntry& entry) {
  auto checked = store::check_journal_artifact(store, entry);
  if (!checked) return unexpected(checked.error().display());
  return std::move(*checked);
}

Result<void, std::string> stage_and_install(const VaultStore& store,
                                            std::span<const ReencryptedFile> files,
                                            Journal& journal, const SessionClock& clock) {
  WallTime now = clock.now();
  if (now.seconds < 0) {
    return unexpected("clock before Unix epoch: " + std::to_string(-now.seconds) + "s");
  }
  std::string start = nanos_text(now);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const ReencryptedFile& file = files[i];
    std::string temp = TRY(allocate_reencryption_artifact(store, file.path, "tmp", start, i));
    std::string backup = TRY(allocate_reencryption_artifact(store, file.path, "backup", start, i));
    JournalEntry& entry = journal.entries[i];
    entry.digest = store::hash_sha256_hex(file.ciphertext);
    entry.temp = TRY(journal_path_for(store.root(), display_of(store, temp)));
    entry.backup = TRY(journal_path_for(store.root(), display_of(store, backup)));
    // The staged file is named in the journal before it exists.
    TRY(write_reencrypt_journal(store, journal));
    auto gate = gate_file_write(display_of(store, file.path));
    if (!gate) return unexpected("check target: " + gate.error().text());
    TRY(write_staged_file(store, temp, file));
  }
  for (JournalEntry& entry : journal.entries) {
    store::CheckedJournalEntry checked = TRY(resolve_entry(store, entry));
    const std::string& target = checked.target.relative;
    auto moved = store::rename_vault_file_at(store.root_fd(), target, checked.backup->relative,
                                             checked.backup->absolute, store.ops());
    if (!moved) return unexpected("move original to backup: " + moved.error().display());
    auto installed = store::rename_vault_file_at(store.root_fd(), checked.temp->relative, target,
                                                 checked.target.absolute, store.ops());
    if (!installed) {
      (void)store::rename_vault_file_at(store.root_fd(), checked.backup->relative, target,
                                        checked.target.absolute, store.ops());
      return unexpected("install staged ciphertext: " + installed.error().display());
    }
    entry.temp.reset();
    entry.installed = true;
    TRY(write_reencrypt_journal(store, journal));
  }
  return {};
}

std::string compose_rebuild_failure(const std::string& rebuild,
                                    const Result<void, std::string>& rollback,
                                    const Result<void, std::string>& manifest,
                                    const Result<void, std::string>& journal) {
  std::string text = "rebuild manifest: " + rebuild;
  if (!rollback) text += "; rollback failed: " + rollback.error();
  if (!manifest) text += "; restore manifest failed: " + manifest.error();
  if (!journal) text += "; remove re-encryption journal failed: " + journal.error();
  return text;
}

// Everything after the lock is taken; the messages are wrapped by the caller.
// g++ 12 -O3: the snapshot inside the optional (see the header).
QUILLBOX_GCC_UNINIT_FALSE_POSITIVE_BEGIN
Result<ReencryptReport, std::string> reencrypt_locked(const VaultStore& store,
                                                      const crypto::IdentityList& identities,
                                                      std::span<const crypto::Recipient> recipients,
                                                      const SessionClock& clock) {
  std::optional<ManifestSnapshot> snapshot = TRY(take_manifest_snapshot(store));
  std::vector<ReencryptedFile> files = TRY(reencrypt_entry_files(store, identities, recipients));
  ReencryptReport report;
  if (files.empty()) return report;
  Journal journal;
  for (const ReencryptedFile& file : files) {
    if (!is_valid_utf8(file.path)) return unexpected(std::string("invalid re-encryption path"));
    report.paths.push_back(file.path);
    JournalEntry entry;
    entry.path = TRY(journal_path_for(store.root(), display_of(store, file.path)));
    journal.entries.push_back(std::move(entry));
  }
  report.paths.emplace_back(store::kManifestFileName);
  TRY(write_reencrypt_journal(store, journal));

  auto staged = stage_and_install(store, files, journal, clock);
  if (!staged) {
    auto replayed = store::replay_reencrypt_journal(store, identities, clock);
    if (!replayed) {
      return unexpected(staged.error() +
                        " (journal recovery failed: " + replayed.error().display() + ")");
    }
    return unexpected(staged.error());
  }

  store::SharedReadBudget budget;
  auto rebuilt =
      store::rebuild_manifest(store, identities, budget, store.config().pseudonymize_paths, clock);
  if (!rebuilt) {
    auto rolled_back = rollback_reencryption(store);
    auto manifest =
        snapshot ? restore_file_snapshot(store, *snapshot) : remove_manifest_if_present(store);
    Result<void, std::string> journal_removed;
    if (rolled_back && manifest) journal_removed = remove_reencrypt_journal(store);
    return unexpected(
        compose_rebuild_failure(rebuilt.error().display(), rolled_back, manifest, journal_removed));
  }

  Journal done = TRY(read_reencrypt_journal(store));
  TRY(verify_installed_targets(store, done));
  TRY(remove_journal_artifacts(store, done));
  TRY(remove_reencrypt_journal(store));
  return report;
}
QUILLBOX_GCC_UNINIT_FALSE_POSITIVE_END

}  // namespace

Result<std::optional<std::string>, std::string> check_entries_root(std::string_view root,
                                                                   FileOps& ops) {
  std::string path = store::join_vault_path(root, kEntriesDir);
  struct stat st {};
  auto status = ops.lstat(path, st);
  if (!status) {
    if (status.error().code == ENOENT) return std::optional<std::string>();
    return unexpected("stat " + path + ": " + io_text(status.error()));
  }
  if (S_ISLNK(st.st_mode)) return unexpected("unsafe symlink entries root " + path);
  if (!S_ISDIR(st.st_mode)) return unexpected("vault entries root is not a directory: " + path);
  return std::optional<std::string>(path);
}

Result<std::vector<ReencryptedFile>, std::string> reencrypt_entry_files(
    const VaultStore& store, const crypto::IdentityList& identities,
    std::span<const crypto::Recipient> recipients) {
  std::string display = display_of(store, kEntriesDir);
  auto dir = store::open_dir_beneath(store.root_fd(), kEntriesDir, display, false, store.ops());
  if (!dir) return unexpected("read dir " + display + ": " + dir.error().display());
  EntryWalk walk(store, identities, recipients);
  TRY(walk.walk(std::move(*dir), std::string(kEntriesDir)));
  return std::move(walk.files);
}

Result<void, std::string> rollback_reencryption(const VaultStore& store) {
  Journal journal = TRY(read_reencrypt_journal(store));
  for (auto it = journal.entries.rbegin(); it != journal.entries.rend(); ++it) {
    store::CheckedJournalEntry checked = TRY(resolve_entry(store, *it));
    if (checked.temp) TRY(remove_reencryption_artifact(store, checked.temp->relative));
    if (!checked.backup || !TRY(stat_reencryption_artifact(store, checked.backup->relative))) {
      continue;
    }
    const store::JournalPath& target = checked.target;
    if (TRY(stat_reencryption_artifact(store, target.relative)) && !checked.digest.empty()) {
      store::SharedReadBudget budget;
      auto matches = store::target_matches_digest(store, target.relative, checked.digest, budget);
      if (!matches) return unexpected("read recovery target: " + matches.error().display());
      if (!*matches) {
        return unexpected("refusing to overwrite changed rollback target: " + target.absolute);
      }
    }
    // One rename replaces the new ciphertext, so the entry is never missing meanwhile.
    auto restored = store::rename_vault_file_at(store.root_fd(), checked.backup->relative,
                                                target.relative, target.absolute, store.ops());
    if (!restored) return unexpected("restore original ciphertext: " + restored.error().display());
  }
  return {};
}

namespace {

Result<ReencryptReport, std::string> reencrypt_under_lock(
    const VaultStore& store, const crypto::IdentityList& identities,
    std::span<const crypto::Recipient> recipients, const SessionClock& clock) {
  auto lock = store::acquire_vault_lock(store.root_fd(), store.root(), true, store.ops());
  if (!lock) return unexpected("re-encrypt entries: " + lock.error().display());
  auto report = reencrypt_locked(store, identities, recipients, clock);
  auto released = store::release_vault_lock(std::move(*lock));
  if (!report) {
    return unexpected("re-encrypt entries: " +
                      store::StoreError::invalid_config(std::move(report).error()).display());
  }
  if (!released) return unexpected("re-encrypt entries: " + released.error().display());
  return std::move(*report);
}

}  // namespace

Result<ReencryptReport, std::string> reencrypt_vault_entries(
    std::string_view vault_dir, const crypto::IdentityList& identities,
    std::span<const crypto::Recipient> recipients, ReencryptServices services) {
  FileOps& ops = *services.ops;
  auto root = ops.realpath(std::string(vault_dir));
  if (!root) return unexpected("resolve vault directory: " + io_text(root.error()));
  if (!TRY(check_entries_root(*root, ops))) return ReencryptReport{};
  auto opened = store::open_vault_store_skip_legacy_migration(*root, identities, ops);
  if (!opened) return unexpected("open store for re-encryption: " + opened.error().display());
  return reencrypt_under_lock(*opened, identities, recipients, *services.clock);
}

Result<ReencryptReport, std::string> reencrypt_store_entries(
    const VaultStore& store, const crypto::IdentityList& identities,
    std::span<const crypto::Recipient> recipients, const SessionClock& clock) {
  if (!TRY(check_entries_root(store.root(), store.ops()))) return ReencryptReport{};
  return reencrypt_under_lock(store, identities, recipients, clock);
}

Result<void, std::string> reencrypt_vault(std::string_view vault_dir,
                                          const crypto::IdentityList& identities,
                                          std::span<const crypto::Recipient> recipients,
                                          ReencryptServices services) {
  TRY(reencrypt_vault_entries(vault_dir, identities, recipients, services));
  return {};
}

}  // namespace quillbox::sync
