// `migrate pq`: a vault moves from X25519 to hybrid mlkem768x25519 recipients. A new hybrid
// identity replaces "identity.age", the previous one stays decrypt-only in "identity-legacy.age"
// (same passphrase), and every entry and the manifest are re-encrypted, all behind a backup
// archive beside the vault that is proven by restoring it. A run stopped after "identity.age"
// was replaced is finished by running the command again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "cli/frame/vault_paths.hpp"

namespace quillbox::cli {

// "{name}-pq-migration-{seconds}.tar.gz" beside the vault, or the first free "-{n}" form.
Result<std::string, std::string> pq_backup_path(const std::string& vault_dir,
                                                const SessionClock& clock = system_clock());

// The leading part of an age file through its "---" line (at most 64 KiB); nothing for a
// missing or empty file.
Result<std::optional<std::string>, std::string> read_age_header_bytes(const std::string& path);

// The "*.age" files below dir, at most eight directory levels down, links skipped.
Result<void, std::string> walk_vault_tree(const std::string& dir, int depth,
                                          std::vector<std::string>& out);

// The body of `migrate pq`; the exit status.
std::uint8_t run_migrate_pq(const VaultSelection& selection, bool yes, bool dry_run);

}  // namespace quillbox::cli
