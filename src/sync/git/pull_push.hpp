// The three exchanges of the vault with its remote. None prints anything or fails as such: each
// returns an outcome record whose message the caller shows.
//
// - push_vault pushes the current branch after the data-safety gate and the push-scope check
//   (no password in the remote's URL, no deny-listed path staged or in the commits to send).
// - pull_vault fetches the tracked branch, refuses it when it would write a secret-bearing
//   deny-listed path, and merges it under the vault lock. A merge that stops only on files the
//   vault can settle (merge_resolution.hpp) is settled and committed, "manifest.age" rebuilt
//   from the merged entries; any other failed merge is undone, and every local version the
//   remote also changed is saved as a conflict copy. The pull never takes this device's
//   "identity.age" away (device_identity.hpp).
// - force_pull_vault fetches and resets the working tree to the remote branch under the vault
//   lock, after saving every local change the reset would destroy as a conflict copy.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "sync/git/git_error.hpp"
#include "sync/git/git_runner.hpp"

namespace quillbox::sync {

struct PushOutcome {
  std::optional<std::string> remote_url;
  std::optional<std::string> message;  // a refusal or failure; none after a push
  bool pushed = false;
  bool up_to_date = false;  // nothing to push, or no remote to push to
  bool no_remote = false;   // nothing ran; the message says so
};

// Rebuilds "manifest.age" from the entry files of the working tree.
using ManifestRebuild = std::function<Result<void, std::string>()>;
// Makes that step ready (opens and unlocks the vault); called before the pull takes the vault
// lock, and only when both sides changed the manifest.
using PrepareManifestRebuild = std::function<Result<ManifestRebuild, std::string>()>;

struct PullOutcome {
  std::optional<std::string> remote_url;
  std::optional<std::string> message;  // a refusal or failure; none on success
  bool pulled = false;
  bool updated = false;                      // the checked-out commit or files changed
  bool no_remote = false;                    // nothing ran; never with a message
  bool offline = false;                      // the remote could not be reached; the message says so
  std::vector<std::string> conflict_copies;  // written while settling the merge
};

PushOutcome push_vault(const GitRepo& repo, std::string_view remote);
PullOutcome pull_vault(const GitRepo& repo, std::string_view remote,
                       const PrepareManifestRebuild& prepare = {});
PullOutcome force_pull_vault(const GitRepo& repo, std::string_view remote);

// The local content of each changed conflict candidate that git tracks: its bytes, or nothing
// when the file is missing from the working tree.
using LocalSnapshot = std::map<std::string, std::optional<std::string>>;

// Refuses (InvalidOutput) a candidate that is a link or not a regular file, or whose ancestors
// are not plain directories.
Result<LocalSnapshot, GitError> snapshot_local_changes(const GitRepo& repo);

// After a failed merge: saves the local version of every candidate the remote changed since the
// merge base, unless it equals the base's version.
Result<void, GitError> preserve_conflicting_local_changes(
    const GitRepo& repo, std::string_view remote_commit,
    const std::optional<std::string>& local_head, const LocalSnapshot& snapshot);

}  // namespace quillbox::sync
