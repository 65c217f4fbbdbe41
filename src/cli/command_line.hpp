// The command line of one run: parses the arguments, runs one command body and reports its
// error. The exit status is its result.
#pragma once

#include <cstdint>

#include "cli/process_entry.hpp"

namespace quillbox::cli {

inline constexpr const char* kToolName = "quillbox";
inline constexpr const char* kToolVersion = "0.28.0";

std::uint8_t run_command_line(const RawArgs& args);

// Prints the program name and version as text ("quillbox 0.28.0") or as a JSON record.
// Fails only when standard output cannot be written.
bool run_version_command(bool json);

}  // namespace quillbox::cli
