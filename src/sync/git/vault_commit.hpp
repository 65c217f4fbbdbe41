// Committing the vault's changes: which paths are staged (only those the deny-list lets travel,
// "identity.age" included although ".gitignore" names it), with which identity, and the vault
// lock that pulls hold while they change the working tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "store/vault/vault_lock.hpp"
#include "sync/git/git_error.hpp"
#include "sync/git/git_repo.hpp"
#include "sync/git/git_runner.hpp"

namespace quillbox::sync {

inline constexpr std::string_view kDefaultCommitMessage = "Update from Orvanel Vault";

struct CommitRequest {
  std::string message;             // empty: kDefaultCommitMessage
  std::vector<std::string> paths;  // vault-relative; empty: every change of the working tree
  std::optional<std::string> author_name;
  std::optional<std::string> author_email;
};

struct CommitIdentity {
  std::string name;
  std::string email;
};

// What a commit of the vault reads of git's configuration, all in one run of git.
struct CommitSettings {
  // user.name and user.email: the last value of each, a blank one counting as unset.
  std::optional<std::string> name;
  std::optional<std::string> email;
  // False only when git surely knows no remote "origin": no key of it in any configuration
  // file and no remote file of the older layouts.
  bool origin_configured = true;
  // Whether git's own maintenance after a commit must be left to git: a maintenance key is set,
  // a gc threshold cannot be read, or .git is no plain directory. Otherwise the gc thresholds
  // (git's defaults when unset) say when it has work.
  bool maintenance_configured = true;
  std::int64_t gc_auto = 6700;
  std::int64_t gc_auto_pack_limit = 50;
  // Whether a key that changes what git commit writes or signs is set (commit.*,
  // core.commentChar, i18n.commitEncoding), or the settings could not be read.
  bool commit_keys = true;
  // Whether nothing in git's configuration changes how git add, write-tree, commit and
  // update-ref store their result beyond what the commit made without git knows: the values
  // git init writes, keys that only touch other commands, and nothing else of core.*, index.*,
  // feature.*, extensions.*, author.* or committer.* (the direct commit, direct_commit.hpp).
  bool plain_repository = false;
};
CommitSettings read_commit_settings(const GitRepo& repo);

// What a commit of named files can learn of the repository before the files are written, so
// that its git runs can overlap the write: the settings, the paths the index already holds
// changed from HEAD and HEAD itself (read from the repository's files where they tell, beside
// the one git run for the settings; direct_commit.hpp).
struct CommitProbe {
  CommitSettings settings;
  Result<std::vector<std::string>, GitError> staged;
  // HEAD's commit and its tree; none on an unborn branch or when they could not be read.
  struct Head {
    std::string commit;
    std::string tree;
  };
  std::optional<Head> head;
};
CommitProbe probe_commit(const GitRepo& repo);

// The request's names, else git's user.name and user.email, else the built-in identity.
CommitIdentity resolve_commit_identity(const GitRepo& repo, const CommitRequest& request);
CommitIdentity resolve_commit_identity(const CommitRequest& request,
                                       const CommitSettings& settings);

// Stages the request's paths that may travel and commits them: the new commit, or nothing when
// nothing differs from HEAD (commit_vault_paths, then the new commit read back). Refused (Message)
// by the data-safety gate, and while a deny-listed path is staged, before or after staging; a path
// that is absolute or has ".." is InvalidRepositoryPath. A named path that neither exists nor is
// tracked is dropped.
Result<std::optional<CommitRecord>, GitError> commit_vault_changes(const GitRepo& repo,
                                                                   const CommitRequest& request);

// What commit_vault_changes does, without reading the commit back: whether one was made. With
// settings read already, git's configuration is not read again.
Result<bool, GitError> commit_vault_paths(const GitRepo& repo, const CommitRequest& request,
                                          const CommitSettings* settings = nullptr);

// The same for a request that names files only (present or removed, never a directory), with a
// probe taken before they were written. The deny-list is checked in the index the probe saw:
// staging named files adds no other path, and no file a vault write names is deny-listed. Only
// the staging and the commit then happen; a named path that turns out to be a directory takes
// the whole road above. The commit is the one git commit would make (tree, parent, identity,
// message, reflog line and the index left behind): made without running git in a plain
// repository (direct_commit.hpp), else staged by git add and made with git write-tree,
// commit-tree and update-ref from the HEAD the probe saw; git commit itself makes it on an
// unborn branch, during a merge, cherry-pick or revert, with settings that change what it
// writes, with an author given, with a message it would clean up, and when HEAD moved since
// the probe.
Result<bool, GitError> commit_vault_files(const GitRepo& repo, const CommitRequest& request,
                                          const CommitProbe& probe);

// The vault lock for a pull or force pull, or "cannot lock the vault for the pull: {}".
Result<store::VaultLock, std::string> lock_vault_for_pull(std::string_view vault_dir);

}  // namespace quillbox::sync
