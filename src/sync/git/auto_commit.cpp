#include "sync/git/auto_commit.hpp"

#include "base/utf8.hpp"
#include "core/config_read.hpp"
#include "store/entries/entry_names.hpp"
#include "sync/git/git_repo.hpp"
#include "sync/git/pull_push.hpp"
#include "sync/git/vault_commit.hpp"

namespace quillbox::sync {
namespace {

Result<void, std::string> commit_change(const store::VaultStore& store,
                                        const crypto::IdentityList& storage_key,
                                        std::string_view entry_path, std::string_view action,
                                        const GitRunner& runner, const core::Config& config) {
  bool auto_push = config.git.has_value() && config.git->auto_push;

  auto repo = open_git_repo(store.root(), runner);
  if (!repo) {
    if (repo.error().is(GitErrorKind::kInvalidRepositoryPath)) return {};
    return unexpected(repo.error().display());
  }
  auto file = store::compute_entry_storage_path(store, entry_path, storage_key);
  if (!file) return unexpected(file.error().display());
  auto relative = store::path_beneath_root(store, *file);
  if (!relative) return unexpected(std::string("prefix not found"));

  CommitRequest request;
  request.message = std::string(action) + " " + std::string(entry_path);
  request.paths = {utf8_lossy(*relative), "manifest.age"};
  if (auto committed = commit_vault_changes(*repo, request); !committed) {
    return unexpected(committed.error().display());
  }
  if (!auto_push) return {};
  PushOutcome pushed = push_vault(*repo, "origin");
  if (pushed.pushed || pushed.up_to_date) return {};
  return unexpected(pushed.message.value_or("git push failed"));
}

void warn_on_failure(const Result<void, std::string>& committed, store::WarningSink& warnings) {
  if (!committed) warnings.warn("Warning: auto-commit failed: " + committed.error());
}

}  // namespace

Result<void, std::string> auto_commit_vault_change(const store::VaultStore& store,
                                                   const crypto::IdentityList& storage_key,
                                                   std::string_view entry_path,
                                                   std::string_view action,
                                                   const GitRunner& runner) {
  auto config = core::load_config(store.root() + "/config.yaml");
  if (!config) return unexpected("load config for auto-commit: " + config.error().message());
  return commit_change(store, storage_key, entry_path, action, runner, *config);
}

void auto_commit_or_warn(const store::VaultStore& store, const crypto::IdentityList& storage_key,
                         std::string_view entry_path, std::string_view action,
                         const GitRunner& runner, store::WarningSink& warnings) {
  warn_on_failure(auto_commit_vault_change(store, storage_key, entry_path, action, runner),
                  warnings);
}

Result<void, std::string> auto_commit_vault_change(const OpenedVault& vault,
                                                   std::string_view entry_path,
                                                   std::string_view action,
                                                   const GitRunner& runner) {
  return commit_change(vault.store, vault.identities, entry_path, action, runner, vault.config);
}

void auto_commit_or_warn(const OpenedVault& vault, std::string_view entry_path,
                         std::string_view action, const GitRunner& runner,
                         store::WarningSink& warnings) {
  warn_on_failure(auto_commit_vault_change(vault, entry_path, action, runner), warnings);
}

}  // namespace quillbox::sync
