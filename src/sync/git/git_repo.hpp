// Single git operations on the vault's working tree: opening and creating the repository,
// remotes, the current branch and configuration values, files at a revision, status, diffs and
// the log. Each runs git through run_git (git_runner.hpp) in the vault directory and reads git's
// state afresh; a GitRepo holds no open resource.
//
// Arguments that come from outside (remote names, paths) are checked before they reach git and
// stand after "--" where git would otherwise read them as options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "sync/git/git_error.hpp"
#include "sync/git/git_runner.hpp"

namespace quillbox::sync {

// The identity of commits when neither the request nor git's configuration names one.
inline constexpr std::string_view kDefaultCommitName = "Orvanel Vault";
inline constexpr std::string_view kDefaultCommitEmail = "vault@quillbox.invalid";

// One commit as the log lists it.
struct CommitRecord {
  std::string hash;     // %H
  std::string author;   // "name <email>", or whichever of the two is not empty
  std::string date;     // %aI, strict ISO 8601
  std::string subject;  // %s

  friend bool operator==(const CommitRecord&, const CommitRecord&) = default;
};

// One record of "git status --porcelain=v1".
struct StatusEntry {
  std::string path;
  char index_status = ' ';
  char worktree_status = ' ';

  friend bool operator==(const StatusEntry&, const StatusEntry&) = default;
};

// An absolute path or one with a ".." component: refused as a path filter or a path to stage.
bool escapes_working_tree(std::string_view path);

// A directory holding a ".git" entry (a directory or a file); InvalidRepositoryPath otherwise.
// Runs nothing.
Result<GitRepo, GitError> open_git_repo(std::string_view path, GitRunner runner);

// Creates the directory and a repository in it ("init", HEAD on refs/heads/master, the default
// commit identity in its configuration) unless ".git" is already there; then makes sure the
// store's marker is excluded. Idempotent.
Result<GitRepo, GitError> init_vault_git_repo(std::string_view path, GitRunner runner);

// The built-in commit identity in the repository's own configuration, so that git's own
// commits (merges on pull) work on a machine with no global identity.
Result<void, GitError> set_default_commit_identity(const GitRepo& repo);

// "remote add -- {name} {url}", after the name check and the data-safety gate (whose refusal is
// Message with the store's text).
Result<void, GitError> git_remote_add(const GitRepo& repo, std::string_view name,
                                      std::string_view url);

// The remote's URL, trimmed (possibly empty); nothing when git fails (no such remote).
Result<std::optional<std::string>, GitError> git_remote_get_url(const GitRepo& repo,
                                                                std::string_view name);

// The checked-out branch; nothing on a detached head or any failure.
std::optional<std::string> current_branch(const GitRepo& repo);

// The value of a configuration key; nothing when unset, empty or on any failure.
std::optional<std::string> git_config_get(const GitRepo& repo, std::string_view key);

// "show {rev}:{path}": the file's bytes in the output's `out`.
Result<GitOutput, GitError> git_show_file(const GitRepo& repo, std::string_view rev,
                                          std::string_view path);

// Whether "{rev}:{path}" names an object; false on any failure.
bool git_object_exists(const GitRepo& repo, std::string_view rev, std::string_view path);

// "rev-parse HEAD", trimmed; InvalidOutput when not UTF-8.
Result<std::string, GitError> head_commit(const GitRepo& repo);

// The porcelain status with untracked files, in git's order; the old name of a rename or copy is
// skipped. InvalidOutput for a record shorter than 3 bytes or a path that is not UTF-8.
Result<std::vector<StatusEntry>, GitError> git_status_entries(const GitRepo& repo);

// "diff --name-only -z {from} {to}"; InvalidOutput for a name that is not UTF-8.
Result<std::vector<std::string>, GitError> git_diff_names(const GitRepo& repo,
                                                          std::string_view from,
                                                          std::string_view to);

// The tracked paths.
Result<std::vector<std::string>, GitError> git_ls_files(const GitRepo& repo);

// Newest first; limit 0 is the whole history. A path filter that is absolute or has a ".."
// component is InvalidRepositoryPath.
Result<std::vector<CommitRecord>, GitError> git_log_commits(const GitRepo& repo,
                                                            std::optional<std::string_view> path,
                                                            std::uint32_t limit);

}  // namespace quillbox::sync
