// The file writes of agent management: the agent tools' client configuration files, their
// backups, the install token file and skill files. Every write goes through FileOps so that
// tests can inject failures.
//
// The tools' configuration files are the user's: they are replaced whole through a sibling
// temporary file (never truncated in place, so a failed write cannot leave half a file), keep
// their permission bits, and a symbolic link or anything else that is not a regular file is
// refused rather than followed or replaced.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/file_ops.hpp"
#include "base/files.hpp"
#include "base/result.hpp"

namespace quillbox::cli::agent {

// The whole file, links followed. Errors carry the system's error number.
Result<std::string, IoError> read_whole_file(const std::string& path,
                                             FileOps& ops = real_file_ops());

// A tool's configuration file as it is: nothing when it does not exist; "refusing symlink {}",
// "{} is not a regular file" or the read error otherwise.
Result<std::optional<std::string>, std::string> read_client_config(const std::string& path,
                                                                   FileOps& ops = real_file_ops());

// The parent directories with the mode (before the umask). "create directory: {}".
Result<void, std::string> create_parent_dirs(const std::string& path, mode_t mode,
                                             FileOps& ops = real_file_ops());

// Creates (mode 0600) or truncates the file and writes the bytes, without following a final
// symbolic link; an existing file keeps its mode. Parents are created with mode 0700.
// "create directory: {}", "write file: {}".
Result<void, std::string> write_agent_file(const std::string& path, std::string_view bytes,
                                           FileOps& ops = real_file_ops());

// Writes a sibling temporary file (created exclusively, mode 0600 or the target's mode), syncs
// it and renames it over the path. The temporary file is removed on failure.
// "create directory: {}", "write file: {}".
Result<void, std::string> write_agent_file_atomic(const std::string& path, std::string_view bytes,
                                                  FileOps& ops = real_file_ops());

// The path's parent with its missing ancestors, mode 0777 before the umask.
// "create config directory: {}".
Result<void, std::string> ensure_agent_config_dir(const std::string& path,
                                                  FileOps& ops = real_file_ops());

// The path with "/" between it and the name.
std::string join_path(std::string_view dir, std::string_view name);

// Go's path.Clean with "/" as the only separator.
std::string clean_slash_path(std::string_view path);

}  // namespace quillbox::cli::agent
