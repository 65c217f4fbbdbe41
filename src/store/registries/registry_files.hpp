// How the registry files of the vault directory ("mcp-tokens.json", "mcp-oauth-clients.json",
// "mcp-shares.json") are opened and read: without following a link, without blocking on a FIFO,
// bounded to 16 MiB. A missing file is not an error: each registry reads it as empty.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/file_ops.hpp"
#include "base/files.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "store/store_error.hpp"

namespace quillbox::store {

// The file named name directly inside the open directory dir; nothing when there is none.
Result<std::optional<UniqueFd>, IoError> open_registry_file_at(int dir, std::string_view name,
                                                               FileOps& ops = real_file_ops());

// The file at path, its directories walked without following links; nothing when the file or
// its directory does not exist. ".." in the path is the error "unsafe path".
Result<std::optional<UniqueFd>, IoError> open_registry_file(std::string_view path,
                                                            FileOps& ops = real_file_ops());

// The whole file behind fd: NotRegularFile, the resource limit above 16 MiB, or ReadFailed
// naming display.
Result<SecretBytes, StoreError> read_registry_file(UniqueFd fd, std::string_view display,
                                                   FileOps& ops = real_file_ops());

}  // namespace quillbox::store
