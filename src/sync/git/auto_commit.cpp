#include "sync/git/auto_commit.hpp"

#include <functional>
#include <system_error>
#include <vector>

#include "base/utf8.hpp"
#include "core/config_read.hpp"
#include "store/entries/entry_names.hpp"
#include "sync/git/git_repo.hpp"
#include "sync/git/pull_push.hpp"
#include "sync/git/vault_commit.hpp"

namespace quillbox::sync {
namespace {

using FileList = std::function<Result<std::vector<std::string>, std::string>()>;

// files names the changed files once the vault is known to be a working tree.
Result<void, std::string> commit_files(const store::VaultStore& store, std::string message,
                                       const GitRunner& runner, const core::Config& config,
                                       const FileList& files, AutoCommitProbe* probe = nullptr) {
  bool auto_push = config.git.has_value() && config.git->auto_push;

  std::optional<std::pair<GitRepo, CommitProbe>> probed;
  if (probe != nullptr) probed = probe->take();
  std::optional<GitRepo> repo;
  if (probed) {
    repo = std::move(probed->first);
  } else {
    auto opened = open_git_repo(store.root(), runner);
    if (!opened) {
      if (opened.error().is(GitErrorKind::kInvalidRepositoryPath)) return {};
      return unexpected(opened.error().display());
    }
    repo = std::move(*opened);
  }
  CommitRequest request;
  request.message = std::move(message);
  request.paths = TRY(files());
  request.paths.emplace_back("manifest.age");
  CommitSettings settings = probed ? probed->second.settings : read_commit_settings(*repo);
  auto committed = probed ? commit_vault_files(*repo, request, probed->second)
                          : commit_vault_paths(*repo, request, &settings);
  if (!committed) return unexpected(committed.error().display());
  // Without an origin there is nothing to push, which is no failure.
  if (!auto_push || !settings.origin_configured) return {};
  PushOutcome pushed = push_vault(*repo, "origin");
  if (pushed.pushed || pushed.up_to_date) return {};
  return unexpected(pushed.message.value_or("git push failed"));
}

Result<void, std::string> commit_change(const store::VaultStore& store,
                                        const crypto::IdentityList& storage_key,
                                        std::string_view entry_path, std::string_view action,
                                        const GitRunner& runner, const core::Config& config,
                                        AutoCommitProbe* probe = nullptr) {
  std::string message = std::string(action) + " " + std::string(entry_path);
  return commit_files(
      store, std::move(message), runner, config,
      [&]() -> Result<std::vector<std::string>, std::string> {
        auto file = store::compute_entry_storage_path(store, entry_path, storage_key);
        if (!file) return unexpected(file.error().display());
        auto relative = store::path_beneath_root(store, *file);
        if (!relative) return unexpected(std::string("prefix not found"));
        return std::vector<std::string>{utf8_lossy(*relative)};
      },
      probe);
}

void warn_on_failure(const Result<void, std::string>& committed, store::WarningSink& warnings) {
  if (!committed) warnings.warn("Warning: auto-commit failed: " + committed.error());
}

}  // namespace

AutoCommitProbe::AutoCommitProbe(const store::VaultStore& store, const GitRunner& runner) {
  auto repo = open_git_repo(store.root(), runner);
  if (!repo) return;  // the commit afterwards opens it again and reports what is wrong
  repo_ = std::make_shared<const GitRepo>(std::move(*repo));
  try {
    probe_ = std::async(std::launch::async, [repo = repo_] { return probe_commit(*repo); });
  } catch (const std::system_error&) {
    repo_.reset();  // no thread to spare: the commit reads everything itself
  }
}

std::optional<std::pair<GitRepo, CommitProbe>> AutoCommitProbe::take() {
  if (!repo_ || !probe_.valid()) return std::nullopt;
  return std::pair<GitRepo, CommitProbe>(*repo_, probe_.get());
}

Result<void, std::string> auto_commit_vault_change(const store::VaultStore& store,
                                                   const crypto::IdentityList& storage_key,
                                                   std::string_view entry_path,
                                                   std::string_view action, const GitRunner& runner,
                                                   AutoCommitProbe* probe) {
  auto config = core::load_config(store.root() + "/config.yaml");
  if (!config) return unexpected("load config for auto-commit: " + config.error().message());
  return commit_change(store, storage_key, entry_path, action, runner, *config, probe);
}

void auto_commit_or_warn(const store::VaultStore& store, const crypto::IdentityList& storage_key,
                         std::string_view entry_path, std::string_view action,
                         const GitRunner& runner, store::WarningSink& warnings) {
  warn_on_failure(auto_commit_vault_change(store, storage_key, entry_path, action, runner),
                  warnings);
}

Result<void, std::string> auto_commit_vault_change(const OpenedVault& vault,
                                                   std::string_view entry_path,
                                                   std::string_view action, const GitRunner& runner,
                                                   AutoCommitProbe* probe) {
  return commit_change(vault.store, vault.identities, entry_path, action, runner, vault.config,
                       probe);
}

void auto_commit_or_warn(const OpenedVault& vault, std::string_view entry_path,
                         std::string_view action, const GitRunner& runner,
                         store::WarningSink& warnings, AutoCommitProbe* probe) {
  warn_on_failure(auto_commit_vault_change(vault, entry_path, action, runner, probe), warnings);
}

Result<void, std::string> auto_commit_vault_files(const OpenedVault& vault,
                                                  const std::vector<std::string>& files,
                                                  std::string message, const GitRunner& runner) {
  return commit_files(vault.store, std::move(message), runner, vault.config,
                      [&]() -> Result<std::vector<std::string>, std::string> {
                        std::vector<std::string> paths;
                        paths.reserve(files.size() + 1);
                        for (const std::string& file : files) paths.push_back(utf8_lossy(file));
                        return paths;
                      });
}

}  // namespace quillbox::sync
