// The few file reads the doctor's checks share. Checks report what they find, so these follow
// symbolic links the way the earlier tool's checks did (unless said otherwise) and return the
// system's error number for the check to word.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_ops.hpp"
#include "base/files.hpp"
#include "base/result.hpp"

namespace quillbox::cli::doctor {

// The whole file, following links.
Result<std::string, IoError> read_whole_file(const std::string& path);
// At most `limit` bytes from the start, following links; reads interrupted by a signal retry.
Result<std::string, IoError> read_file_prefix(const std::string& path, std::size_t limit);

// stat (follow) and lstat; nothing when the call fails.
std::optional<struct stat> stat_follow(const std::string& path);
std::optional<struct stat> stat_nofollow(const std::string& path);
bool is_regular_file(const std::string& path);  // links followed
bool is_directory(const std::string& path);     // links followed
bool path_exists(const std::string& path);      // links followed

// A directory's names (without "." and ".."), with the listing's type, in listing order. An
// error opening the directory or reading an entry ends the listing with that error.
Result<std::vector<DirEntry>, IoError> list_directory(const std::string& dir);

std::string join_path(std::string_view dir, std::string_view name);
// The last path component.
std::string base_name(std::string_view path);

// An age in seconds as Go prints a rounded duration: "{h}h0m0s" with the age rounded to the
// nearest `unit` seconds (each worth `hours_per_unit` hours), or "0s" below half a unit.
std::string rounded_age_text(std::int64_t seconds, std::int64_t unit, std::int64_t hours_per_unit);

// "{description} (os error {n})".
std::string os_error_text(const IoError& error);

}  // namespace quillbox::cli::doctor
