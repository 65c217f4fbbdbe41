// The few files the system keeps for git: the vault's ".gitignore" (the deny-list in git's own
// words, so that a plain "git add" by the user does not pick up secrets either), the device id
// ".device-id" that names conflict copies, the last-sync marker and the merge marker inside the
// git directory.
#pragma once

#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/environment.hpp"
#include "base/result.hpp"
#include "sync/git/git_error.hpp"
#include "sync/git/git_runner.hpp"

namespace quillbox::sync {

// The template ".gitignore", 615 bytes. The comment's wording is what vaults already carry.
extern const std::string_view kVaultGitignoreTemplate;

// Writes the template when ".gitignore" is missing; otherwise appends every template entry the
// file lacks (comments and the user's own lines stay where they are) and rewrites the file only
// when its normalised form ("\n" line ends, a final newline) differs. Io on failure.
Result<void, GitError> write_vault_gitignore(const GitRepo& repo);

// A host name made safe for file names: trimmed, ASCII lower case, trailing dots and one local
// suffix (".local", ".home", ".lan", ".internal", ".home.arpa") removed; "unknown" unless what
// is left is made only of ASCII letters, digits, ".", "_" and "-" (and is not "." or "..").
std::string normalize_device_name(std::string_view name);

// The device's name from ".device-id"; when that is missing, unreadable or "unknown", from
// HOSTNAME, else COMPUTERNAME (normalised and written back, a write failure ignored). May be
// "unknown".
std::string read_device_id(std::string_view vault_dir, const Environment& env);

// The git directory: ".git" when it is a directory; the target of a "gitdir:" file (relative
// ones joined to the vault directory); ".git" in every other case.
std::string resolve_git_dir(std::string_view vault_dir);

// Whether git is in the middle of a merge (MERGE_HEAD exists in the git directory).
bool merge_in_progress(std::string_view vault_dir);

inline constexpr std::string_view kLastSyncMarkerName = "quillbox-last-sync";

// The clock's time in UTC, "YYYY-MM-DDTHH:MM:SSZ", written to "quillbox-last-sync" in the git
// directory.
Result<void, GitError> write_last_sync_marker(const GitRepo& repo,
                                              const SessionClock& clock = system_clock());

}  // namespace quillbox::sync
