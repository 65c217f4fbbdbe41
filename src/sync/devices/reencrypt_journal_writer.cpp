#include "sync/devices/reencrypt_journal_writer.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "store/identity/journal_recovery.hpp"
#include "store/vault/atomic_write.hpp"
#include "store/vault/vault_files.hpp"

namespace quillbox::sync {
namespace {

using store::Journal;
using store::JournalEntry;
using store::VaultStore;

constexpr int kArtifactAttempts = 100;

std::string display_of(const VaultStore& store, std::string_view relative) {
  return store::join_vault_path(store.root(), relative);
}

std::string_view name_of(std::string_view relative) {
  std::size_t slash = relative.rfind('/');
  return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
}

std::string_view parent_of(std::string_view relative) {
  std::size_t slash = relative.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
}

// The status of the name in its parent directory, reached beneath the root without links;
// nothing when it (or its directory) does not exist.
Result<std::optional<struct stat>, std::string> stat_beneath(const VaultStore& store,
                                                             std::string_view relative,
                                                             std::string_view prefix) {
  std::string display = display_of(store, relative);
  auto dir =
      store::open_dir_beneath(store.root_fd(), parent_of(relative), display, false, store.ops());
  if (!dir) {
    if (dir.error().kind == store::StoreErrorKind::kReadFailed &&
        dir.error().io.os_code == ENOENT) {
      return std::optional<struct stat>();
    }
    return unexpected(std::string(prefix) + dir.error().display());
  }
  struct stat st {};
  auto status =
      store.ops().fstatat(dir->get(), std::string(name_of(relative)), st, AT_SYMLINK_NOFOLLOW);
  if (!status) {
    if (status.error().code == ENOENT) return std::optional<struct stat>();
    return unexpected(std::string(prefix) + IoError::from(status.error()).text());
  }
  return std::optional<struct stat>(st);
}

}  // namespace

Result<void, std::string> sync_directory(int dir, std::string_view display, FileOps& ops) {
  auto synced = sync_retrying(dir, ops);
  if (!synced) {
    return unexpected("sync directory " + std::string(display) + ": " + synced.error().text());
  }
  return {};
}

Result<void, std::string> write_reencrypt_journal(const VaultStore& store, const Journal& journal) {
  std::string text = store::serialize_journal_json(journal);
  // The store's atomic replace syncs the new file and then the root directory.
  auto written =
      store::write_store_file_atomic(display_of(store, store::kJournalFileName), as_bytes(text),
                                     store.root_fd(), false, store.ops());
  if (!written) return unexpected("write re-encryption journal: " + written.error().display());
  return {};
}

Result<Journal, std::string> read_reencrypt_journal(const VaultStore& store) {
  std::string display = display_of(store, store::kJournalFileName);
  auto present =
      store::require_vault_file(store.root_fd(), store::kJournalFileName, display, store.ops());
  if (!present) return unexpected("read re-encryption journal: " + present.error().display());
  if (!*present) return unexpected(std::string("re-encryption journal is missing"));
  auto bytes =
      store::read_vault_file(store.root_fd(), store::kJournalFileName, display, store.ops());
  if (!bytes) return unexpected("read re-encryption journal: " + bytes.error().display());
  auto journal = store::parse_journal_json(as_text(bytes->span()));
  if (!journal) return unexpected("parse re-encryption journal: " + journal.error().text());
  if (journal->version != 1) {
    return unexpected("unsupported re-encryption journal version " +
                      std::to_string(journal->version));
  }
  for (const JournalEntry& entry : journal->entries) {
    auto checked = store::check_journal_artifact(store, entry);
    if (!checked) return unexpected(checked.error().display());
  }
  return std::move(*journal);
}

Result<std::string, std::string> journal_path_for(std::string_view root, std::string_view path) {
  auto escapes = [&] { return unexpected("journal path escapes vault: " + utf8_lossy(path)); };
  std::string prefix(root);
  if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
  if (!path.starts_with(prefix)) return escapes();
  for (const store::PathComponent& part : store::path_components(path.substr(prefix.size()))) {
    if (part.kind != store::PathComponent::Kind::kNormal) return escapes();
  }
  if (!is_valid_utf8(path)) {
    return unexpected("journal path is not valid UTF-8: " + utf8_lossy(path));
  }
  return std::string(path);
}

Result<std::string, std::string> allocate_reencryption_artifact(const VaultStore& store,
                                                                std::string_view entry,
                                                                std::string_view kind,
                                                                std::string_view nanos,
                                                                std::size_t index) {
  std::string_view name = name_of(entry);
  if (!is_valid_utf8(name)) {
    return unexpected("entry path is not valid UTF-8: " + display_of(store, entry));
  }
  std::string parent(parent_of(entry));
  for (int attempt = 0; attempt < kArtifactAttempts; ++attempt) {
    std::string candidate = (parent.empty() ? "" : parent + "/") + "." + std::string(name) +
                            ".reencrypt-" + std::string(nanos) + "-" + std::to_string(index) + "-" +
                            std::to_string(attempt) + "." + std::string(kind);
    auto taken = TRY(stat_beneath(store, candidate, "check re-encryption artifact: "));
    if (!taken) return candidate;
  }
  return unexpected("could not allocate re-encryption " + std::string(kind) + " file");
}

Result<bool, std::string> stat_reencryption_artifact(const VaultStore& store,
                                                     std::string_view relative) {
  auto status = TRY(stat_beneath(store, relative, "stat re-encryption artifact: "));
  if (!status) return false;
  if (!S_ISREG(status->st_mode)) {
    return unexpected("re-encryption artifact is not a regular file: " +
                      display_of(store, relative));
  }
  return true;
}

Result<void, std::string> remove_reencryption_artifact(const VaultStore& store,
                                                       std::string_view relative) {
  if (!TRY(stat_reencryption_artifact(store, relative))) return {};
  auto removed = store::remove_vault_file_at(store.root_fd(), relative, display_of(store, relative),
                                             store.ops());
  if (!removed) return unexpected("remove re-encryption artifact: " + removed.error().display());
  return {};
}

Result<void, std::string> verify_installed_targets(const VaultStore& store,
                                                   const Journal& journal) {
  for (const JournalEntry& entry : journal.entries) {
    if (!entry.installed) {
      return unexpected("re-encryption journal entry is not installed: " + entry.path);
    }
    auto checked = store::check_journal_artifact(store, entry);
    if (!checked) return unexpected(checked.error().display());
    store::SharedReadBudget budget;
    auto matches =
        store::target_matches_digest(store, checked->target.relative, entry.digest, budget);
    if (!matches) return unexpected("read recovery target: " + matches.error().display());
    if (!*matches || entry.digest.empty()) {
      return unexpected("installed target changed: " + entry.path);
    }
  }
  return {};
}

Result<void, std::string> remove_journal_artifacts(const VaultStore& store,
                                                   const Journal& journal) {
  std::vector<std::string> artifacts;
  for (const JournalEntry& entry : journal.entries) {
    auto checked = store::check_journal_artifact(store, entry);
    if (!checked) return unexpected(checked.error().display());
    if (checked->temp) artifacts.push_back(checked->temp->relative);
    if (checked->backup) artifacts.push_back(checked->backup->relative);
  }
  for (const std::string& relative : artifacts) TRY(remove_reencryption_artifact(store, relative));
  return {};
}

Result<void, std::string> remove_reencrypt_journal(const VaultStore& store) {
  // remove_vault_file_at syncs the directory after a removal and does nothing without one.
  auto removed =
      store::remove_vault_file_at(store.root_fd(), store::kJournalFileName,
                                  display_of(store, store::kJournalFileName), store.ops());
  if (!removed) return unexpected("remove re-encryption journal: " + removed.error().display());
  return {};
}

}  // namespace quillbox::sync
