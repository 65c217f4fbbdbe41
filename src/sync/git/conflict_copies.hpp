// Conflict copies: before a pull's merge or a force pull's reset would lose the local version of
// an entry file or of "config.yaml", its bytes are saved under ".quarantine/" with the marker
// ".conflict-" and the device id in the name ("entries/ab.age" on the device laptop becomes
// ".quarantine/entries/ab.conflict-laptop.age"). Copies are never staged (the deny-list names
// both the directory and the marker) and nothing here deletes them.
//
// A copy is written beneath the vault without following a link on the way: every existing
// ancestor must be a real directory, and an existing copy with other bytes is never replaced.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "sync/git/git_error.hpp"
#include "sync/git/git_runner.hpp"

namespace quillbox::sync {

// Whether a pull saves the local version of the path: "config.yaml" and ".age" files, but not
// the top-level "identity.age", existing copies or the device's own state and token files.
bool is_conflict_candidate(std::string_view path);

// ".quarantine/" + the path with ".conflict-{device}" before its extension.
std::string conflict_copy_path(std::string_view path, std::string_view device_id);

// InvalidOutput when the relative path has a root or ".." component, or an existing ancestor
// beneath root is a link or not a directory; Io when an ancestor's status cannot be read.
Result<void, GitError> check_conflict_path_ancestors(std::string_view root, std::string_view rel);

// Writes the copy (parents created with mode 0700); succeeds without writing when the same
// bytes are already there, refuses when other bytes are.
Result<void, GitError> write_conflict_copy(std::string_view root, std::string_view rel,
                                           std::string_view bytes);

// Whether the revision already has something at the copy's path, or a non-directory at one of
// its ancestors, so that checking it out would collide with the copy.
Result<bool, GitError> remote_tracks_conflict_path(const GitRepo& repo, std::string_view rev,
                                                   std::string_view rel);

}  // namespace quillbox::sync
