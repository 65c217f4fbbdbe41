// The guards that keep deny-listed paths (sync/credential_paths.hpp) out of the vault's git
// traffic: the refusal to commit or push while one is staged, the scan of the history and of
// the commits a push would send, the refusal of a pull that would write a secret-bearing one
// into the vault, and the migration that stops tracking those a vault committed earlier.
//
// A "config.yaml" found in a commit counts only when that version still holds a plaintext
// secret; a version that holds only references to vault entries is harmless. Git failures are
// passed on unchanged: the caller decides what they mean.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "sync/git/git_error.hpp"
#include "sync/git/git_repo.hpp"
#include "sync/git/git_runner.hpp"

namespace quillbox::sync {

// The configuration keys of a "config.yaml" text that hold plaintext secrets, sorted and each
// once; nothing when the text cannot be analysed.
std::optional<std::vector<std::string>> config_plaintext_secret_keys(std::string_view bytes);

// A deny-listed path in one commit.
struct CredentialFinding {
  std::string commit;  // full hash
  std::string path;    // as git printed it
  // For a configuration file: its secret-bearing keys, or the single "<unreadable>" or
  // "<unanalysable>"; empty for every other class.
  std::vector<std::string> secret_keys;

  friend bool operator==(const CredentialFinding&, const CredentialFinding&) = default;
};

std::string describe_credential_finding(const CredentialFinding& finding);
// "push blocked: {description}".
std::string format_push_blocked_finding(const CredentialFinding& finding);

// The first, or every, staged path the deny-list classifies, in git's order.
Result<std::optional<std::string>, GitError> find_staged_credential_path(const GitRepo& repo);
Result<std::vector<std::string>, GitError> list_staged_credential_paths(const GitRepo& repo);

// The findings of the newest `limit` commits, newest first; none before the first commit.
Result<std::vector<CredentialFinding>, GitError> scan_history_for_credential_paths(
    const GitRepo& repo, std::uint32_t limit);
// The findings of a revision range ("origin/master..HEAD").
Result<std::vector<CredentialFinding>, GitError> scan_range_for_credential_paths(
    const GitRepo& repo, std::string_view range);
// The findings of the commits a push to the remote would send: since the upstream, else since
// "{remote}/{branch}", else the whole history.
Result<std::vector<CredentialFinding>, GitError> scan_push_range_for_credential_paths(
    const GitRepo& repo, std::string_view remote);

// The objection to pushing to the remote, or nothing: a password in the remote's URL, a staged
// deny-listed path, or a deny-listed path in the commits to push.
Result<std::optional<std::string>, GitError> check_push_scope(const GitRepo& repo,
                                                              std::string_view remote);

// The objection to merging or resetting to the fetched revision, or nothing: a token store,
// identity variant, pre-migration configuration or conflict copy it would write into the vault,
// or a "config.yaml" holding a plaintext secret (or one that cannot be read or analysed).
Result<std::optional<std::string>, GitError> check_incoming_credential_paths(
    const GitRepo& repo, std::string_view revision);

struct UntrackReport {
  std::vector<std::string> untracked;  // in git's order
  std::optional<CommitRecord> commit;
};

// Removes every tracked deny-listed path from the index (the files stay on disk) and commits
// that; refused while anything else is staged.
Result<UntrackReport, GitError> untrack_credential_paths(const GitRepo& repo);

}  // namespace quillbox::sync
