#include "sync/git/device_identity.hpp"

#include <limits>

#include "base/files.hpp"
#include "store/store_error.hpp"

namespace quillbox::sync {
namespace {

constexpr std::string_view kOwnIdentityKey = "quillbox.ownIdentity";

std::string identity_path(const GitRepo& repo) {
  return store::join_vault_path(repo.path(), kIdentityFileName);
}

}  // namespace

bool keeps_own_identity(const GitRepo& repo) {
  return git_config_get(repo, std::string(kOwnIdentityKey)) == "true";
}

Result<void, GitError> keep_own_identity(const GitRepo& repo) {
  TRY(run_git(repo, {"config", "--local", std::string(kOwnIdentityKey), "true"}));
  TRY(run_git(repo, {"rm", "--cached", "--quiet", "--ignore-unmatch", "--",
                     std::string(kIdentityFileName)}));
  return {};
}

std::optional<std::string> read_identity_file(const GitRepo& repo) {
  auto bytes = read_file_bounded(identity_path(repo), std::numeric_limits<std::uint64_t>::max());
  if (!bytes || !*bytes) return std::nullopt;
  return std::move(**bytes);
}

Result<bool, GitError> restore_identity_after_pull(const GitRepo& repo,
                                                   const std::optional<std::string>& before) {
  if (!before) return false;
  std::optional<std::string> now = read_identity_file(repo);
  if (now == before) return false;
  bool removed = !now.has_value();
  if (!removed && !keeps_own_identity(repo)) return false;
  if (auto written = write_file_atomic(identity_path(repo), *before); !written) {
    return unexpected(GitError::message("cannot restore " + std::string(kIdentityFileName) +
                                        " after the pull: " + written.error().text()));
  }
  if (removed) {
    TRY(run_git(repo, {"config", "--local", std::string(kOwnIdentityKey), "true"}));
  }
  return true;
}

}  // namespace quillbox::sync
