// The pre-migration backup: before this implementation first changes a vault that the earlier
// one made, the store asks (through the hook installed here) for a complete archive of the vault
// directory in the per-user state directory, flushed to disk and verified by restoring it into
// a scratch directory, and only then published under its final name. The store records the
// receipt in the vault's marker.
#pragma once

#include <string>
#include <string_view>

#include "base/environment.hpp"
#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "store/vault/generation_marker.hpp"

namespace quillbox::sync {

// $XDG_STATE_HOME/quillbox/backups, else $HOME/.local/state/quillbox/backups, else the same under
// $USERPROFILE; each variable counts when set and not empty.
Result<std::string, std::string> resolve_backup_dir(const Environment& env = process_environment());

Result<store::BackupReceipt, std::string> write_pre_migration_backup(
    std::string_view vault_path, const std::string& backup_dir, FileOps& ops = real_file_ops());

// resolve_backup_dir, then write_pre_migration_backup: the body of the installed hook.
Result<store::BackupReceipt, std::string> run_pre_migration_backup_hook(
    std::string_view vault_path, const Environment& env = process_environment(),
    FileOps& ops = real_file_ops());

// Removes partial archives and scratch directories whose process no longer runs.
void remove_stale_backup_artifacts(const std::string& backup_dir, FileOps& ops = real_file_ops());

// fsync of a directory; a file system that cannot sync directories counts as success.
Result<void, std::string> flush_directory(const std::string& path, FileOps& ops = real_file_ops());

// "pre-zell-{timestamp}-{label}.tar.gz" parts: the UTC time as 20260102T030405Z, and the
// sanitised last component of the canonical vault path with 8 hex digits of its digest.
std::string backup_timestamp(std::int64_t unix_seconds);
std::string backup_vault_label(std::string_view canonical_vault);

// Fills the store's pre-migration backup hook, its file-write gate and the configuration write
// gate, once per process (later calls change nothing). The command frame calls it first thing at
// start-up; the agent server's set-up calls it too.
void install_pre_migration_backup_hook();

}  // namespace quillbox::sync
