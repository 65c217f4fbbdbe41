// The commit after a vault write. When the vault directory is a git working tree, each change a
// command or an agent makes to one entry becomes one commit right after the store wrote it
// (the entry's file and "manifest.age"), pushed to "origin" at once when "git.auto_push" is on.
// A failure never undoes the write: callers warn and go on.
#pragma once

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "crypto/age/identities.hpp"
#include "store/store_warnings.hpp"
#include "store/vault/vault_store.hpp"
#include "sync/git/git_repo.hpp"
#include "sync/git/git_runner.hpp"
#include "sync/git/vault_commit.hpp"
#include "sync/vault_opening.hpp"

namespace quillbox::sync {

// The read-only half of an auto-commit, started before the write it follows so that its git
// runs (the settings, the paths staged already) overlap the write instead of following it; the
// commit afterwards then only stages and commits (vault_commit.hpp, commit_vault_files). Nothing is
// started when the vault is no working tree. Destroying a probe waits for its git runs.
class AutoCommitProbe {
 public:
  AutoCommitProbe() = default;
  AutoCommitProbe(const store::VaultStore& store, const GitRunner& runner);

  // The repository and what the probe found, once; nothing when no probe was started.
  std::optional<std::pair<GitRepo, CommitProbe>> take();

 private:
  std::shared_ptr<const GitRepo> repo_;
  std::future<CommitProbe> probe_;
};

// Commits the entry's file and the manifest with the message "{action} {entry_path}" ("Add",
// "Update", "Delete", "Attach {} to"). Success when the vault is no working tree; otherwise the
// failure's text: the configuration ("load config for auto-commit: {}", checked first, even
// without ".git"), the entry name, the commit's GitError, or the push's message. The storage
// key maps the name to its pseudonymous file when paths are pseudonymised.
// With a probe started before the write (by the same runner), git's settings and the staged
// paths are those it found.
Result<void, std::string> auto_commit_vault_change(const store::VaultStore& store,
                                                   const crypto::IdentityList& storage_key,
                                                   std::string_view entry_path,
                                                   std::string_view action, const GitRunner& runner,
                                                   AutoCommitProbe* probe = nullptr);

// The same, a failure reported as "Warning: auto-commit failed: {}" to the sink.
void auto_commit_or_warn(const store::VaultStore& store, const crypto::IdentityList& storage_key,
                         std::string_view entry_path, std::string_view action,
                         const GitRunner& runner, store::WarningSink& warnings);

// The two above for a vault opened for the command, whose configuration is not read again.
Result<void, std::string> auto_commit_vault_change(const OpenedVault& vault,
                                                   std::string_view entry_path,
                                                   std::string_view action, const GitRunner& runner,
                                                   AutoCommitProbe* probe = nullptr);
void auto_commit_or_warn(const OpenedVault& vault, std::string_view entry_path,
                         std::string_view action, const GitRunner& runner,
                         store::WarningSink& warnings, AutoCommitProbe* probe = nullptr);

// For many entry files written at once (vault-relative paths): one commit of them and the
// manifest with the given message.
Result<void, std::string> auto_commit_vault_files(const OpenedVault& vault,
                                                  const std::vector<std::string>& files,
                                                  std::string message, const GitRunner& runner);

}  // namespace quillbox::sync
