// The commit of named vault files made without running git, where the repository is of the
// plain kind whose every effect on the result is known here: the blobs stored as loose
// objects, the index updated and its cache tree brought up to date (as git add and git
// write-tree leave it), the commit object written and the branch moved under git's lock files
// with git's reflog lines. Anything else is left to git before a file of it changed.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/git/git_runner.hpp"
#include "sync/git/vault_commit.hpp"

namespace quillbox::sync {

enum class DirectCommitOutcome {
  kLeftToGit,  // nothing of the repository changed but loose objects: git stages and commits
  kStaged,     // the index holds the paths as git add leaves it; git makes the commit
  kSameTree,   // staged, and the tree is HEAD's: git commit says whether there is anything
  kMade,       // committed, the branch moved
};

// The commit of the named files (vault-relative; present or removed, never a directory) over
// the HEAD the probe saw, with its settings, the identity and a message git keeps as it is.
// now: the commit's time (author, committer and reflog alike).
DirectCommitOutcome commit_files_directly(const GitRepo& repo,
                                          const std::vector<std::string>& paths,
                                          const CommitProbe& probe, const CommitIdentity& identity,
                                          const std::string& message, std::time_t now);

// HEAD's commit and tree read from the repository's files where they lie plainly: HEAD on a
// branch whose ref is loose or packed, or detached, the commit a loose object, no replacement
// refs. Nothing where git must be asked (an unborn branch included).
std::optional<CommitProbe::Head> read_head_from_files(const GitRepo& repo);

// The paths the index holds changed from the tree, where the index's cache tree tells: none when
// it knows the root and that is the tree. Nothing where git must compare.
std::optional<std::vector<std::string>> staged_paths_from_index(const GitRepo& repo,
                                                                std::string_view tree);

}  // namespace quillbox::sync
