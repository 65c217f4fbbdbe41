// The command line of one run: installs the process-wide hooks, tries the paths that bypass the
// argument parser, parses the arguments, publishes the global output switches, runs one command
// body and turns its outcome into the exit status. Nothing runs after the body.
#pragma once

#include <cstdint>

#include "cli/process_entry.hpp"

namespace quillbox::cli {

// The only entry; every failure ends in a status (0 to 255), none escapes.
std::uint8_t run_command_line(const RawArgs& args);

// The hooks lower layers call back through: the configuration-warning sink, the pre-migration
// backup hook with its file and configuration write gates. Set once; later calls change nothing.
void install_process_hooks();

}  // namespace quillbox::cli
