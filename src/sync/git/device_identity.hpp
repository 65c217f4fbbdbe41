// Whose "identity.age" a vault's repository carries. A vault used by one key (one identity
// cloned to each machine and unlocked with one passphrase) commits "identity.age", so every
// clone gets it. Once devices pair, each has a key of its own: the identity then stays on its
// device, is never staged again, and a pull never replaces or removes it. The mark is this
// repository's own configuration ("quillbox.ownIdentity"), which does not travel.
#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"
#include "sync/git/git_error.hpp"
#include "sync/git/git_repo.hpp"

namespace quillbox::sync {

inline constexpr std::string_view kIdentityFileName = "identity.age";

// Whether this repository keeps its identity to itself.
bool keeps_own_identity(const GitRepo& repo);

// Marks the repository so, and stages the removal of a tracked "identity.age" from the index
// (the file itself stays), so that the next commit stops carrying it.
Result<void, GitError> keep_own_identity(const GitRepo& repo);

// The identity file's bytes before a pull changes the working tree; nothing when there is none.
std::optional<std::string> read_identity_file(const GitRepo& repo);

// After a pull: a merge that removed the identity (another device stopped carrying it) or, on a
// device that keeps its own, replaced it, is undone by writing the bytes back; the removal also
// marks the repository. Whether the file had to be written back.
Result<bool, GitError> restore_identity_after_pull(const GitRepo& repo,
                                                   const std::optional<std::string>& before);

}  // namespace quillbox::sync
