// What the sync and git commands do once the vault is resolved and its repository opened: the
// pull or force pull with the optional push, the last-sync marker and the conflict report; the
// untracking of deny-listed paths a legacy vault committed; the single push, pull and log steps.
// Each returns the text for the two streams and the command's error, so the command bodies only
// resolve the vault and print.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "sync/git/git_error.hpp"
#include "sync/git/git_repo.hpp"
#include "sync/git/git_runner.hpp"
#include "sync/git/pull_push.hpp"

namespace quillbox::sync {

// A command's output: what goes to standard output and to standard error (the body writes both,
// in that order of streams), then the error the body returns, if any.
struct CommandText {
  std::string out;
  std::string err;
  std::optional<std::string> error;
};

struct SyncOptions {
  bool push = false;
  bool force = false;
  bool quiet = false;
  PrepareManifestRebuild prepare = {};  // lets a pull settle a merge that stops on the manifest
};

// "sync": pull (or force pull) from "origin", push when asked, record the sync time, report
// conflict copies. An unreachable remote is the offline warning on standard output, not an
// error; any other refusal is "sync failed: {}".
CommandText run_vault_sync(const GitRepo& repo, const SyncOptions& options,
                           const SessionClock& clock = system_clock());

// "sync migrate-config": untrack the deny-listed files, then warn about the recent history.
CommandText run_sync_migrate_config(const GitRepo& repo, bool quiet);

// "git push", "git pull" and "git log" on the vault directory; push and pull fail with "{action}
// failed: no 'origin' remote configured ..." when the directory is no working tree or has no
// "origin" remote, and log lists nothing for a directory that is no working tree. For "log" the
// command body opens the vault (and closes it) before this. Any other action is "unknown action: {}
// (use push, pull, or log)".
CommandText run_git_action(std::string_view vault_dir, std::string_view action,
                           std::optional<std::string_view> path, bool quiet,
                           const GitRunner& runner, const PrepareManifestRebuild& prepare = {});

// Appends the vault-relative paths of the conflict copies below dir (whose vault-relative path
// is prefix): files whose name holds ".conflict" after its first character, except names that
// begin with "config.conflict". Links are not followed; unreadable directories are skipped.
void collect_conflict_files(const std::string& dir, const std::string& prefix,
                            std::vector<std::string>& found);

// "Warning: {n} conflict file(s) created:" and the sorted paths below ".quarantine", indented
// by two spaces, then how to resolve them; empty when there are none.
std::string format_conflict_report(std::string_view vault_dir);

// Two lines per commit: "{hash:7}  {date:10}  {subject}" and "  Author: {author}".
std::string format_git_log(const std::vector<CommitRecord>& commits);

// "cannot get log: {}".
std::string wrap_git_log_error(const GitError& error);

}  // namespace quillbox::sync
