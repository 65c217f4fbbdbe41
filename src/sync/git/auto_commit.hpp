// The commit after a vault write. When the vault directory is a git working tree, each change a
// command or an agent makes to one entry becomes one commit right after the store wrote it
// (the entry's file and "manifest.age"), pushed to "origin" at once when "git.auto_push" is on.
// A failure never undoes the write: callers warn and go on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "crypto/age/identities.hpp"
#include "store/store_warnings.hpp"
#include "store/vault/vault_store.hpp"
#include "sync/git/git_runner.hpp"
#include "sync/vault_opening.hpp"

namespace quillbox::sync {

// Commits the entry's file and the manifest with the message "{action} {entry_path}" ("Add",
// "Update", "Delete", "Attach {} to"). Success when the vault is no working tree; otherwise the
// failure's text: the configuration ("load config for auto-commit: {}", checked first, even
// without ".git"), the entry name, the commit's GitError, or the push's message. The storage
// key maps the name to its pseudonymous file when paths are pseudonymised.
Result<void, std::string> auto_commit_vault_change(const store::VaultStore& store,
                                                   const crypto::IdentityList& storage_key,
                                                   std::string_view entry_path,
                                                   std::string_view action,
                                                   const GitRunner& runner);

// The same, a failure reported as "Warning: auto-commit failed: {}" to the sink.
void auto_commit_or_warn(const store::VaultStore& store, const crypto::IdentityList& storage_key,
                         std::string_view entry_path, std::string_view action,
                         const GitRunner& runner, store::WarningSink& warnings);

// The two above for a vault opened for the command, whose configuration is not read again.
Result<void, std::string> auto_commit_vault_change(const OpenedVault& vault,
                                                   std::string_view entry_path,
                                                   std::string_view action,
                                                   const GitRunner& runner);
void auto_commit_or_warn(const OpenedVault& vault, std::string_view entry_path,
                         std::string_view action, const GitRunner& runner,
                         store::WarningSink& warnings);

// For many entry files written at once (vault-relative paths): one commit of them and the
// manifest with the given message.
Result<void, std::string> auto_commit_vault_files(const OpenedVault& vault,
                                                  const std::vector<std::string>& files,
                                                  std::string message, const GitRunner& runner);

}  // namespace quillbox::sync
