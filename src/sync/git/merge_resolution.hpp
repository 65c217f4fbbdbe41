// Settling a pull's merge that stopped on conflicts, for the files the vault can settle itself:
//
// - "manifest.age" is derived from the entry files: either side is taken, and the caller
//   rebuilds it from the merged entries before the merge is committed;
// - "recipients.txt" takes both sides' changes: a key either side added is kept, a key either
//   side removed is gone;
// - an entry file changed on both sides keeps the remote's version in place and this device's
//   as a conflict copy under ".quarantine/"; an entry one side removed and the other changed
//   stays, as changed.
//
// Any other conflicted path leaves the merge to be aborted as before.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "sync/git/git_error.hpp"
#include "sync/git/git_runner.hpp"

namespace quillbox::sync {

struct SettledMerge {
  bool manifest = false;            // "manifest.age" was in conflict and needs its rebuild
  std::vector<std::string> copies;  // the conflict copies written, vault-relative
};

// The paths left unmerged by the merge in progress, each once, in git's order.
Result<std::vector<std::string>, GitError> unmerged_paths(const GitRepo& repo);

// Whether settle_merge_conflicts can settle every one of the paths.
bool can_settle(const std::vector<std::string>& paths);

// Settles every unmerged path and stages the result; the caller has checked can_settle.
Result<SettledMerge, GitError> settle_merge_conflicts(const GitRepo& repo,
                                                      const std::vector<std::string>& paths,
                                                      std::string_view device_id);

// Commits the merge in progress with its prepared message, under the vault's commit identity.
Result<void, GitError> finish_merge(const GitRepo& repo);

// Line files ("recipients.txt", ".gitignore") this device has but never committed, which the
// incoming commit adds: git would refuse to merge over them. They are set aside (a copy kept in
// the git directory, the file removed) before the merge and given back after it: the local lines
// the merged file lacks are appended, or, when the merge did not happen, the file is written back
// as it was. A copy left by a pull that was killed is given back by the next one.
struct AsideFile {
  std::string path;
  std::string bytes;
};
Result<std::vector<AsideFile>, GitError> set_aside_untracked(const GitRepo& repo,
                                                             std::string_view commit);
Result<void, GitError> give_back_aside(const GitRepo& repo, const std::vector<AsideFile>& files,
                                       bool merged);

// The keys "recipients.txt" in the vault lists now (trimmed lines, comments left out).
std::vector<std::string> listed_recipients(std::string_view vault_dir);

// The recipients file after a three-way merge of its lines: ours, less the keys theirs removed
// from the base, then the keys theirs added in their order. Comments and blank lines of ours stay.
std::string merge_recipient_lines(const std::optional<std::string>& base,
                                  const std::optional<std::string>& ours,
                                  const std::optional<std::string>& theirs);

}  // namespace quillbox::sync
