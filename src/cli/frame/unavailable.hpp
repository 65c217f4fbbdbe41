// The answer of a command whose body is not part of this build yet. Every such command ends
// here, so that the bodies can arrive one by one: a row of the dispatch table (dispatch.cpp) or a
// hidden path replaces its call of these functions with the body's.
#pragma once

#include <cstdint>
#include <string_view>

#include "cli/command_error.hpp"

namespace quillbox::cli {

inline constexpr std::string_view kUnavailableCode = "command_unavailable";

// "Error: command not available in this build: {path}" on standard error; status 1.
std::uint8_t command_unavailable(std::string_view command_path);

// The same refusal for the machine paths, exit code 1.
CommandError command_unavailable_error(std::string_view command_path);

}  // namespace quillbox::cli
