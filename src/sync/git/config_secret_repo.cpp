#include "sync/git/config_secret_repo.hpp"

#include <algorithm>
#include <utility>

#include "core/config_secret_journal.hpp"
#include "sync/git/repo_guards.hpp"

namespace quillbox::sync {

namespace {

constexpr std::uint32_t kHistoryCommits = 200;

template <class T>
Result<T, std::string> as_text(Result<T, GitError> result) {
  if (!result) return unexpected(result.error().display());
  return std::move(*result);
}

}  // namespace

Result<std::vector<std::string>, std::string> GitConfigSecretRepository::tracked_paths() {
  return as_text(git_ls_files(repo_));
}

Result<std::vector<std::string>, std::string> GitConfigSecretRepository::staged_credential_paths() {
  return as_text(list_staged_credential_paths(repo_));
}

Result<std::vector<std::string>, std::string>
GitConfigSecretRepository::untrack_credential_paths() {
  UntrackReport report = TRY(as_text(sync::untrack_credential_paths(repo_)));
  return std::move(report.untracked);
}

std::optional<GitConfigSecretRepository> open_config_secret_repository(std::string_view vault_dir,
                                                                       GitRunner runner) {
  auto repo = open_git_repo(vault_dir, std::move(runner));
  if (!repo) return std::nullopt;
  return GitConfigSecretRepository(std::move(*repo));
}

std::optional<std::vector<std::string>> find_migration_files_in_history(std::string_view vault_dir,
                                                                        GitRunner runner) {
  auto repo = open_git_repo(vault_dir, std::move(runner));
  if (!repo) return std::nullopt;
  auto findings = scan_history_for_credential_paths(*repo, kHistoryCommits);
  if (!findings) return std::nullopt;
  std::vector<std::string> paths;
  for (const CredentialFinding& finding : *findings) {
    if (finding.path == core::kConfigFileName || finding.path == core::kPreMigrationFileName ||
        finding.path == core::kSecretsJournalFileName) {
      paths.push_back(finding.path);
    }
  }
  if (paths.empty()) return std::nullopt;
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

}  // namespace quillbox::sync
