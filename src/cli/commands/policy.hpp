// `policy`: checks an access-policy file, applies it to the vault's "policies" directory (the
// directory the agent server loads its policies from), lists the applied files and removes one.
// Every line it prints, success lines included, goes to standard error.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/environment.hpp"
#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/tree/records.hpp"
#include "core/policy.hpp"

namespace quillbox::cli {

// The file argument: UTF-8 ("policy path must be UTF-8"), a leading "~" replaced by HOME
// ("cannot determine home directory").
Result<std::string, std::string> policy_source_path(std::string_view argument,
                                                    const Environment& env = process_environment());

// A bare "*.yaml" or "*.yml" name (any case) inside the directory; the errors name it as typed.
Result<std::string, std::string> policy_file_path(std::string_view dir, std::string_view name);

// The directory itself, not followed: "read policies directory: {}", "policies directory is a
// symlink", "policies directory is not a directory".
Result<void, std::string> check_policies_dir(const std::string& dir,
                                             FileOps& ops = real_file_ops());

// Read, parsed and validated: "read policy file: {}", "parse policy file: {}", "validate policy:
// {}" (one message per line).
Result<std::pair<core::Policy, std::string>, std::string> load_policy_file(
    const std::string& path, FileOps& ops = real_file_ops());

// The body; validate opens no vault, the others resolve it from the options.
CommandResult run_policy_command(const tree::Policy& command,
                                 const std::optional<std::string>& vault,
                                 const std::optional<std::string>& profile);

}  // namespace quillbox::cli
