// Reading git's output and judging its failures: NUL-separated records, remote names and object
// IDs, and the short categories a failed pull or push is reported under.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "sync/git/git_error.hpp"

namespace quillbox::sync {

// The pieces between NUL bytes, empty ones dropped, each decoded with invalid UTF-8 as U+FFFD.
std::vector<std::string> split_nul_records(std::string_view bytes);

// The same, but a piece that is not UTF-8 is InvalidOutput with describe_utf8_error of it.
Result<std::vector<std::string>, GitError> split_nul_records_utf8(std::string_view bytes);

// Why text is not UTF-8: "invalid utf-8 sequence of {n} bytes from index {i}" or
// "incomplete utf-8 byte sequence from index {i}"; empty for valid text.
std::string describe_utf8_error(std::string_view text);

// The text when it is UTF-8, else InvalidOutput with describe_utf8_error.
Result<std::string_view, GitError> require_utf8(std::string_view text);

// InvalidOutput "invalid remote name: {}" for an empty name, one with Unicode white space, "/"
// or "\", and one beginning with "-", which git would read as an option.
Result<void, GitError> validate_remote_name(std::string_view name);

// Exactly 40 or 64 hexadecimal digits of either case.
bool is_git_object_id(std::string_view text);

// "push failed: {category}: {error}" for a failed fetch or merge; network words are tested
// before authentication words.
std::string classify_pull_error(const GitError& error);
// The same for a failed push: SSH host-key words first, then authentication, then network.
std::string classify_push_error(const GitError& error);

inline constexpr std::string_view kNetworkFailureCategory =
    "network error - please check your connection";

// CommandFailed whose standard error says there was nothing to do.
bool is_up_to_date_error(const GitError& error);

bool is_auth_failure_text(std::string_view text);
bool is_network_failure_text(std::string_view text);

}  // namespace quillbox::sync
