// The vault's git repository as the configuration-secret migration uses it
// (store/config_secrets/config_secret_steps.hpp): the tracked and staged paths, the untracking of
// the deny-listed ones, and the health check's look for migration files in the history.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "store/config_secrets/config_secret_steps.hpp"
#include "sync/git/git_repo.hpp"
#include "sync/git/git_runner.hpp"

namespace quillbox::sync {

class GitConfigSecretRepository final : public store::ConfigSecretRepository {
 public:
  explicit GitConfigSecretRepository(GitRepo repo) : repo_(std::move(repo)) {}

  Result<std::vector<std::string>, std::string> tracked_paths() override;
  Result<std::vector<std::string>, std::string> staged_credential_paths() override;
  Result<std::vector<std::string>, std::string> untrack_credential_paths() override;

 private:
  GitRepo repo_;
};

// The repository of a vault directory that holds ".git"; nothing otherwise.
std::optional<GitConfigSecretRepository> open_config_secret_repository(std::string_view vault_dir,
                                                                       GitRunner runner);

// "config.yaml" (while it held plaintext secrets), "config.yaml.pre-migration" and
// ".config-secret-migration.json" as the newest 200 commits changed them, sorted and each once;
// nothing without a repository, on any failure, or when there is none.
std::optional<std::vector<std::string>> find_migration_files_in_history(std::string_view vault_dir,
                                                                        GitRunner runner);

}  // namespace quillbox::sync
