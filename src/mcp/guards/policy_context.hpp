// The context a vault tool hands the access policies with each action: the server's working
// directory, the user's home, the git branch of that directory and the local time of day. Nothing
// here fails: whatever cannot be found becomes empty.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/command_runner.hpp"
#include "base/environment.hpp"
#include "core/policy_eval.hpp"

namespace quillbox::mcp {

// An empty text means "look it up".
struct PolicyContextOverrides {
  std::string working_dir;
  std::string branch;
};

struct TimeOfDay {
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
};

// Looks up the working directory (PWD when it names ".", else the process's), HOME, the branch
// ("git -C {dir} rev-parse --abbrev-ref HEAD"; empty outside a work tree and on a detached head)
// and the local time, then assembles the request. Runs git once unless a branch is given.
core::PolicyRequest git_branch_context(const PolicyContextOverrides& overrides,
                                       std::string_view agent, std::string_view path,
                                       std::string_view operation, std::vector<std::string> tags,
                                       const CommandRunner& runner,
                                       const Environment& env = process_environment());

// The assembly: paths cleaned, the tool empty, the environment exactly GIT_BRANCH and HOME.
core::PolicyRequest new_policy_request(std::string_view agent, std::string_view path,
                                       std::string_view operation, std::vector<std::string> tags,
                                       std::string_view working_dir, std::string_view home,
                                       std::string_view branch, TimeOfDay time);

// The process's current directory, invalid UTF-8 replaced; empty when it cannot be read.
std::string process_directory_text();

// Go's path.Clean: "a/./b/../c" -> "a/c", "/../x" -> "/x", "." and "" stay.
std::string clean_policy_request_path(std::string_view path);

}  // namespace quillbox::mcp
