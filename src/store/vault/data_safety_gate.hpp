// The data-safety gate in front of every modification of a vault, inside the store and outside
// it (restore, migrations, git operations, the shared file writers).
//
// It passes at once when the vault carries a valid current-generation marker or the directory
// holds no vault files yet. Otherwise it takes the vault lock, under which the data-safety check
// obtains the pre-migration backup and writes the marker, or refuses. When this process already
// holds that vault's lock, the check runs in place rather than waiting on its own lock.
#pragma once

#include <string_view>

#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "store/store_error.hpp"

namespace quillbox::store {

// The gate for a vault root. A path that does not resolve or is not a directory passes: the
// modification that follows fails on its own.
Result<void, StoreError> run_data_safety_gate(std::string_view root,
                                              FileOps& ops = real_file_ops());

// The gate for the vault enclosing a file path: the nearest of the file's parent and its five
// nearest ancestors that holds "identity.age". A path outside any vault passes.
Result<void, StoreError> gate_enclosing_vault(std::string_view path,
                                              FileOps& ops = real_file_ops());

}  // namespace quillbox::store
