// `migrate paths` (a preview of moving the legacy "~/.quillbox" items into the XDG directories;
// it writes nothing) and `migrate pseudonymize` (every entry moved to its keyed storage path).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/environment.hpp"
#include "base/result.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/vault_paths.hpp"

namespace quillbox::cli {

struct LegacyMigrationItem {
  std::string source;
  std::string destination;
  std::uint64_t size = 0;  // 0 for a directory
};

// The items a copy of the legacy directory would make, sorted by destination; nothing when
// there is no legacy directory to migrate. Errors: "legacy path is not a directory: {}",
// "refusing symlink: {}", the limits, I/O texts.
Result<std::optional<std::vector<LegacyMigrationItem>>, std::string> list_legacy_migration(
    const Environment& env);

// The body of `migrate paths`: "Error: {}" and status 1 on failure (printed by the caller).
CommandResult run_migrate_paths(bool quiet, const Environment& env = process_environment());

// The body of `migrate pseudonymize`; the exit status.
std::uint8_t run_migrate_pseudonymize(const VaultSelection& selection, bool yes, bool quiet);

}  // namespace quillbox::cli
