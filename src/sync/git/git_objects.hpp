// git's object store, written without git for the commits of the vault: the SHA-1 object names,
// loose objects (zlib-deflated "type size\0content", created beside their final name and linked
// into place as git does) and the bodies of tree and commit objects.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.hpp"
#include "base/result.hpp"

namespace quillbox::sync {

using GitObjectId = std::array<std::uint8_t, 20>;

enum class GitObjectType { kBlob, kTree, kCommit };

// The object's name: SHA-1 over the header "{type} {size}\0" and the content.
GitObjectId git_object_id(GitObjectType type, std::span<const std::uint8_t> content);
std::string git_object_hex(const GitObjectId& id);
std::optional<GitObjectId> parse_git_object_hex(std::string_view hex);

// Stores the object in objects_dir (".git/objects") unless a loose object of that name is there
// already: deflated at the given zlib level into "xx/tmp_obj_XXXXXX" (mode 0444, as git makes
// them) and linked under its name, so a reader never sees part of an object. Its name.
Result<GitObjectId, IoError> write_loose_object(const std::string& objects_dir, GitObjectType type,
                                                std::span<const std::uint8_t> content,
                                                int compression_level);

// The content of a loose object of the type, checked against its name; nothing when there is no
// such loose object (a packed one included), it is larger than the limit or damaged.
std::optional<std::vector<std::uint8_t>> read_loose_object(const std::string& objects_dir,
                                                           const GitObjectId& id,
                                                           GitObjectType type, std::size_t limit);

// One line of a tree: the mode as git writes it ("100644", "100755", "40000"), the name within
// the tree and the object.
struct GitTreeEntry {
  std::uint32_t mode = 0;
  std::string_view name;
  GitObjectId id{};
};
// The tree's body; entries must come in git's order (as the index holds them).
std::vector<std::uint8_t> git_tree_body(std::span<const GitTreeEntry> entries);

// The body of a commit with one parent, the same identity as author and committer at the given
// time and offset ("+0100") and a message git keeps as it is.
std::string git_commit_body(const GitObjectId& tree, const GitObjectId& parent,
                            std::string_view ident, std::string_view message);

}  // namespace quillbox::sync
