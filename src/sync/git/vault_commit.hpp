// Committing the vault's changes: which paths are staged (only those the deny-list lets travel,
// "identity.age" included although ".gitignore" names it), with which identity, and the vault
// lock that pulls hold while they change the working tree.
#pragma once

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

// The request's names, else git's user.name and user.email, else the built-in identity.
CommitIdentity resolve_commit_identity(const GitRepo& repo, const CommitRequest& request);

// Stages the request's paths that may travel and commits them: the new commit, or nothing when
// nothing differs from HEAD (commit_vault_paths, then the new commit read back). Refused (Message)
// by the data-safety gate, and while a deny-listed path is staged, before or after staging; a path
// that is absolute or has ".." is InvalidRepositoryPath. A named path that neither exists nor is
// tracked is dropped.
Result<std::optional<CommitRecord>, GitError> commit_vault_changes(const GitRepo& repo,
                                                                   const CommitRequest& request);

// What commit_vault_changes does, without reading the commit back: whether one was made.
Result<bool, GitError> commit_vault_paths(const GitRepo& repo, const CommitRequest& request);

// The vault lock for a pull or force pull, or "cannot lock the vault for the pull: {}".
Result<store::VaultLock, std::string> lock_vault_for_pull(std::string_view vault_dir);

}  // namespace quillbox::sync
