#include "sync/git/vault_commit.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "base/file_ops.hpp"
#include "store/vault/data_safety_gate.hpp"
#include "sync/credential_paths.hpp"
#include "sync/git/git_text.hpp"
#include "sync/git/repo_guards.hpp"
#include "sync/git/vault_git_files.hpp"

namespace quillbox::sync {

namespace {

std::string refusal(std::string_view path) {
  std::string p(path);
  return "refusing to commit: " + p +
         " is a deny-list path in the index; unstage it with 'git restore --staged " + p + "'";
}

Result<std::vector<std::string>, GitError> collect_paths(const GitRepo& repo,
                                                         const CommitRequest& request) {
  std::vector<std::string> paths;
  if (!request.paths.empty()) {
    for (const std::string& path : request.paths) {
      if (escapes_working_tree(path)) return unexpected(GitError::invalid_repository_path(path));
      struct stat st {};
      bool present = real_file_ops().lstat(repo.path() + "/" + path, st).has_value();
      if (present || run_git(repo, {"ls-files", "--error-unmatch", "--", path})) {
        paths.push_back(path);
      }
    }
  } else {
    for (StatusEntry& entry : TRY(git_status_entries(repo))) {
      if (entry.index_status == ' ' && entry.worktree_status == ' ') continue;
      paths.push_back(std::move(entry.path));
    }
    auto ignored = run_git(repo, {"ls-files", "--others", "--ignored", "--exclude-standard", "-z"});
    if (ignored) {
      for (std::string& path : split_nul_records(as_text(ignored->out.span()))) {
        paths.push_back(std::move(path));
      }
    }
  }
  std::erase_if(paths, [](const std::string& path) { return !is_vault_sync_path(path); });
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

}  // namespace

CommitIdentity resolve_commit_identity(const GitRepo& repo, const CommitRequest& request) {
  CommitIdentity identity;
  if (request.author_name) {
    identity.name = *request.author_name;
  } else {
    identity.name = git_config_get(repo, "user.name").value_or(std::string(kDefaultCommitName));
  }
  if (request.author_email) {
    identity.email = *request.author_email;
  } else {
    identity.email = git_config_get(repo, "user.email").value_or(std::string(kDefaultCommitEmail));
  }
  return identity;
}

Result<std::optional<CommitRecord>, GitError> commit_vault_changes(const GitRepo& repo,
                                                                   const CommitRequest& request) {
  using Commit = std::optional<CommitRecord>;
  if (auto gate = store::run_data_safety_gate(repo.path()); !gate) {
    return unexpected(GitError::message(gate.error().display()));
  }
  TRY(write_vault_gitignore(repo));
  std::string message =
      request.message.empty() ? std::string(kDefaultCommitMessage) : request.message;
  if (auto staged = TRY(find_staged_credential_path(repo))) {
    return unexpected(GitError::message(refusal(*staged)));
  }
  std::vector<std::string> paths = TRY(collect_paths(repo, request));
  if (paths.empty()) return Commit();
  std::vector<std::string> add = {"add", "-A", "-f", "--"};
  add.insert(add.end(), paths.begin(), paths.end());
  TRY(run_git(repo, add));
  // The force flag also stages what lies beneath a named directory, deny-listed files
  // included; those must not reach a commit.
  if (auto staged = TRY(find_staged_credential_path(repo))) {
    std::vector<std::string> reset = {"reset", "--quiet", "--"};
    reset.insert(reset.end(), paths.begin(), paths.end());
    (void)run_git(repo, reset);
    return unexpected(GitError::message(refusal(*staged)));
  }
  if (run_git(repo, {"diff", "--cached", "--quiet"})) return Commit();
  CommitIdentity identity = resolve_commit_identity(repo, request);
  std::vector<std::string> commit = {"-c",     "user.name=" + identity.name,
                                     "-c",     "user.email=" + identity.email,
                                     "commit", "--quiet",
                                     "-m",     message};
  if (request.author_name && request.author_email) {
    commit.push_back("--author");
    commit.push_back(*request.author_name + " <" + *request.author_email + ">");
  }
  TRY(run_git(repo, commit));
  std::vector<CommitRecord> log = TRY(git_log_commits(repo, std::nullopt, 1));
  if (log.empty()) return Commit();
  return Commit(std::move(log.front()));
}

Result<store::VaultLock, std::string> lock_vault_for_pull(std::string_view vault_dir) {
  auto locked = store::acquire_vault_lock_at(vault_dir);
  if (!locked) return unexpected("cannot lock the vault for the pull: " + locked.error().display());
  return std::move(locked->second);
}

}  // namespace quillbox::sync
